#!/usr/bin/env bash
# The area selector of `repos clone --area backend` with 200 repositories in an
# 80x24 pseudo-terminal: bytes written for one cursor move (only the lines that
# changed may be rewritten). The organisation comes from a loopback server; the
# selector is left with q, so nothing is cloned.
# Also the time from the start of a 1 MiB paste until the key typed after it is
# answered. REPOS-IN-AREA (default 200) sizes the list: 10000 and 100000 show
# whether the screen's work grows with it.
# Usage: bench/selector.sh BUILD_DIR [REPOS-IN-AREA]
set -euo pipefail
build=${1:?usage: bench/selector.sh BUILD_DIR}
driver=$build/bench/bench_selector_pty
[ -x "$driver" ] || { echo "missing $driver: build with -DORVANTA_BENCH=ON" >&2; exit 1; }

source "$(dirname "$0")/common.sh"
# Every seventh repository of the server's organisation is a backend one: 1,400 give 200.
repos=${2:-200}
start_fake_github $((repos * 7))
"$driver" "$build/orvanta-cli" backend "$repos"
