#!/usr/bin/env bash
# Formats the C++ sources of the tree with the project's .clang-format, or with
# --check only lists the files that differ from it and fails, changing nothing.
# The sources are the ones git tracks under src, tests, bench and tools, so that
# build folders and files not yet added are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

# The version Debian 12 ships: another version may format the same file differently.
formatter=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$formatter" ]; then
  echo "clang-format not found; run scripts/install-deps.sh --test" >&2
  exit 2
fi

mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' \
  'bench/*.cpp' 'bench/*.hpp' 'tools/*.cpp' 'tools/*.hpp')
[ ${#files[@]} -ne 0 ] || exit 0

if [ "$check" -eq 0 ]; then
  "$formatter" -i --style=file "${files[@]}"
  exit 0
fi

# One run over every file: clang-format names each file that differs in its warnings.
existing=()
for f in "${files[@]}"; do
  # A file that was deleted but not yet staged is not there to check.
  [ -f "$f" ] && existing+=("$f")
done
if ! out=$("$formatter" --style=file --dry-run --Werror "${existing[@]}" 2>&1); then
  bad=$(printf '%s\n' "$out" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
  if [ -z "$bad" ]; then
    printf '%s\n' "$out" >&2
    exit 2
  fi
  printf 'not formatted: %s\n' $bad >&2
  echo "$(printf '%s\n' "$bad" | wc -l) file(s) differ from .clang-format; 'make format' formats them." >&2
  exit 1
fi
