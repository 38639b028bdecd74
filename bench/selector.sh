#!/usr/bin/env bash
# The area selector of `repos clone --area backend` with 200 repositories in an
# 80x24 pseudo-terminal: bytes written for one cursor move (only the lines that
# changed may be rewritten). The organisation comes from a loopback server; the
# selector is left with q, so nothing is cloned.
# Usage: bench/selector.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: bench/selector.sh BUILD_DIR}
driver=$build/bench/bench_selector_pty
[ -x "$driver" ] || { echo "missing $driver: build with -DORVANTA_BENCH=ON" >&2; exit 1; }

source "$(dirname "$0")/common.sh"
# Every seventh repository of the server's organisation is a backend one: 1,400 give 200.
start_fake_github 1400
"$driver" "$build/orvanta-cli" backend 200
