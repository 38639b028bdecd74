#!/usr/bin/env bash
# The main menu in an 80x24 pseudo-terminal: bytes written for one cursor move
# (only the rows that changed may be rewritten) and CPU used while it sits idle
# for five seconds (no busy loop, no timer when nothing animates).
# Usage: bench/menu.sh BUILD-DIR
set -euo pipefail
build="${1:?usage: bench/menu.sh BUILD-DIR}"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
HOME="$home" "$build/bench/bench_menu_pty" "$build/orvanta-cli" 5
