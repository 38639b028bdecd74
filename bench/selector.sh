#!/usr/bin/env bash
# The area selector of `repos clone --area backend` with 200 repositories in an
# 80x24 pseudo-terminal: bytes written for one cursor move (only the lines that
# changed may be rewritten). The organisation comes from a loopback server; the
# selector is left with q, so nothing is cloned.
# Usage: bench/selector.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: bench/selector.sh BUILD_DIR}
server=$build/bench/bench_fake_github_server
driver=$build/bench/bench_selector_pty
[ -x "$driver" ] || { echo "missing $driver: build with -DORVANTA_BENCH=ON" >&2; exit 1; }

work=$(mktemp -d)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Every seventh repository of the server's organisation is a backend one: 1,400 give 200.
"$server" 1400 >"$work/url" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/url" ] && break; sleep 0.05; done

mkdir -p "$work/home/.orvanta-cli"
printf 'tok-bench' >"$work/home/.orvanta-cli/config"
export HOME=$work/home GITHUB_API_URL=$(head -1 "$work/url") DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
"$driver" "$build/orvanta-cli" backend 200
