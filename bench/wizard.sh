#!/usr/bin/env bash
# The setup wizard in an 80x24 pseudo-terminal while one clone runs for five
# seconds: bytes written per spinner frame (only the spinner's line may change)
# and the CPU the wizard uses meanwhile (timers in the loop, no busy wait).
# Usage: bench/wizard.sh BUILD-DIR
set -euo pipefail
build="${1:?usage: bench/wizard.sh BUILD-DIR}"
"$build/bench/bench_wizard_pty" 5
