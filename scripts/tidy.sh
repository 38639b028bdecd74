#!/usr/bin/env bash
# Runs clang-tidy 16 with the repository's .clang-tidy over every source file of
# the build in BUILD (default: build), two files at a time, and fails on any
# finding. The build must have been configured (it writes compile_commands.json).
# Usage: bash scripts/tidy.sh [BUILD] [FILE-REGEX]
set -euo pipefail

cd "$(dirname "$0")/.."
build=${1:-build}
filter=${2:-'/(src|tests|tools|bench)/'}
jobs=${TIDY_JOBS:-2}

if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: $build/compile_commands.json is missing: configure first (cmake --preset release)" >&2
  exit 2
fi
for tool in clang-tidy-16 run-clang-tidy-16; do
  command -v "$tool" >/dev/null || { echo "tidy: $tool not found: run scripts/install-deps.sh --test" >&2; exit 2; }
done


# clang 16 spells the standard c++2b; the build's GCC, c++23. It also announces an
# older concepts level than it has, which hides GCC 12's <expected>: the level is
# announced for it (as the fuzz targets do).
db="$build/tidy"
mkdir -p "$db"
sed 's/-std=c++23/-std=c++2b/g' "$build/compile_commands.json" >"$db/compile_commands.json"

# Only findings reach the log: run-clang-tidy echoes each file's command line, and
# clang counts the warnings it generated in every header of every file ("1234
# warnings generated."), nearly all of them in system headers and suppressed.
# Those lines are dropped; the exit status stays run-clang-tidy's, which fails on
# any finding.
noise='^(clang-tidy-16 .* -p=|[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|Suppressed [0-9]+ warnings|Use -header-filter=)'
status=0
run-clang-tidy-16 -clang-tidy-binary clang-tidy-16 -p "$db" -j "$jobs" -quiet \
  -extra-arg=-Wno-unknown-warning-option -extra-arg=-U__cpp_concepts -extra-arg=-D__cpp_concepts=202002L \
  "$filter" 2>&1 | { grep -Ev "$noise" || true; } || status=$?
if [ "$status" -eq 0 ]; then
  echo "tidy: no findings"
else
  echo "tidy: findings above (run-clang-tidy exited with $status)" >&2
fi
exit "$status"
