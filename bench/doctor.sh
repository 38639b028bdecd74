#!/usr/bin/env bash
# `orvanta-cli doctor` with nine fake tools that each take 300 ms to print their
# version, against one such tool run alone. The checks run side by side, so the
# ratio should stay under 1.2.
# Usage: bench/doctor.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: bench/doctor.sh BUILD_DIR}
cli=$(cd "$build" && pwd)/orvanta-cli
[ -x "$cli" ] || { echo "no orvanta-cli in $build" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/home"
sleep_bin=$(command -v sleep)
for tool in git go node pnpm docker aws kubectl terraform infisical; do
    printf '#!/bin/sh\n%s 0.3\necho "%s version 1.2.3"\n' "$sleep_bin" "$tool" >"$work/bin/$tool"
    chmod 755 "$work/bin/$tool"
done

# The floor of this machine at its present load: the same nine runs started at once
# by a shell, with nothing collected.
printf '#!/bin/sh\nfor t in %s/bin/*; do "$t" --version >/dev/null & done\nwait\n' "$work" >"$work/side-by-side"
chmod 755 "$work/side-by-side"

# Only the fake tools on PATH: no real program of the machine takes part.
fake=(env -i PATH="$work/bin" HOME="$work/home")
"${fake[@]}" "$cli" doctor >/dev/null || { echo "orvanta-cli doctor failed" >&2; exit 1; }

PATH="$work/bin" HOME="$work/home" "$(command -v hyperfine)" --shell=none --warmup 2 --runs 15 --export-json "$work/result.json" \
    -n 'one tool alone' "$work/bin/git --version" \
    -n 'orvanta-cli doctor (9 tools)' "$cli doctor" \
    -n 'nine tools side by side from sh' "$work/side-by-side"

ratio=$(python3 - "$work/result.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print(f"{r[1]['mean'] / r[0]['mean']:.3f} {r[2]['mean'] / r[0]['mean']:.3f}")
PY
)
read -r ratio floor <<<"$ratio"
verdict=$(python3 -c "print('within target' if float('$ratio') < 1.2 else 'OVER TARGET')")
echo "doctor / one tool: $ratio (target < 1.2: $verdict); shell side by side / one tool: $floor"
