#!/usr/bin/env bash
# Start-up time: `orvanta-cli version` and `orvanta-cli --help` against a C++
# program that does nothing, as ratios of medians over many runs in one go.
# Then how much of it is the dynamic loading of libraries that these two
# commands never use (Secret Service, GLib, curl).
#
#   bash bench/startup.sh BUILD_DIR        (RUNS=500 to change the run count)
set -euo pipefail

build=${1:?usage: bench/startup.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
cli=$build/orvanta-cli
trivial=$build/bench/bench_trivial
runs=${RUNS:-300}
for f in "$cli" "$trivial"; do
  [ -x "$f" ] || { echo "missing $f: build first (cmake --build $build)" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Two variants of the trivial program that return at once but load libraries:
# the same ones orvanta-cli loads today (so the rest of its time is its own
# work), and every library the project links, used or not (what loading them
# all at start would cost a command that needs none of them).
needed=$(readelf -d "$cli" | sed -n 's/.*Shared library: \[\(.*\)\]/-l:\1/p')
# shellcheck disable=SC2086,SC2046
${CXX:-c++} -O2 "$here/trivial.cpp" -o "$tmp/trivial_same_libs" -Wl,--no-as-needed $needed
# shellcheck disable=SC2046
${CXX:-c++} -O2 "$here/trivial.cpp" -o "$tmp/trivial_all_libs" -Wl,--no-as-needed \
  $(pkg-config --libs libsecret-1 libcurl libutf8proc fmt) -lstdc++

hyperfine --shell=none --warmup 30 --runs "$runs" --style basic --export-csv "$tmp/times.csv" \
  -n trivial "$trivial" \
  -n trivial-same-libs "$tmp/trivial_same_libs" \
  -n trivial-all-libs "$tmp/trivial_all_libs" \
  -n version "$cli version" \
  -n help "$cli --help" >/dev/null 2>"$tmp/warnings"

echo "over $runs runs each (hyperfine, no shell); load average: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -F, 'NR > 1 { med[$1] = $4 * 1000; cpu[$1] = ($5 + $6) * 1000
    printf "  %-18s median %7.3f ms   min %7.3f ms   cpu (user+sys) %7.3f ms\n", $1, med[$1], $7 * 1000, cpu[$1] }
  END {
    printf "ratio of medians, version / trivial: %.2f\n", med["version"] / med["trivial"]
    printf "ratio of medians, --help  / trivial: %.2f\n", med["help"] / med["trivial"]
    printf "loading the libraries orvanta-cli links today: %+.3f ms median, %+.3f ms cpu\n", med["trivial-same-libs"] - med["trivial"], cpu["trivial-same-libs"] - cpu["trivial"]
    printf "loading every library the project links:       %+.3f ms median, %+.3f ms cpu\n", med["trivial-all-libs"] - med["trivial"], cpu["trivial-all-libs"] - cpu["trivial"]
  }' "$tmp/times.csv"

echo "libraries orvanta-cli loads at start:"
ldd "$cli" | awk '$1 !~ /linux-vdso|ld-linux/ { printf "  %s\n", $1 }'

# The dynamic loader's own account of one start (in cycles).
echo "dynamic loader, one run of 'orvanta-cli version':"
LD_DEBUG=statistics "$cli" version 2>&1 >/dev/null | sed -n 's/^ *[0-9]*: *//p' |
  grep -E 'total startup time|time needed for relocation|number of relocations:' | sed 's/^[[:space:]]*/  /' || true

# A busy machine shows in hyperfine's warnings (outliers): say so with the figures.
if [ -s "$tmp/warnings" ]; then
  echo "hyperfine warned:"
  sed 's/^/  /' "$tmp/warnings"
fi
