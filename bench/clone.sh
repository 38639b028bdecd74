#!/usr/bin/env bash
# Overhead of the clone step over a bare `git clone` of a small local repository.
# Usage: bench/clone.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?usage: bench/clone.sh BUILD_DIR [RUNS]}
runs=${2:-30}
bin="$build/bench/bench_clone_step"
[ -x "$bin" ] || { echo "missing $bin: build with -DORVANTA_BENCH=ON" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A HOME and git configuration of the benchmark's own: nothing read from the real home.
export HOME="$work/home" GIT_CONFIG_GLOBAL="$work/home/.gitconfig" GIT_CONFIG_NOSYSTEM=1
mkdir -p "$HOME"
git config --global user.name Bench
git config --global user.email bench@example.com
git config --global init.defaultBranch main

git init -q --bare "$work/origin.git"
git clone -q "$work/origin.git" "$work/scratch" 2>/dev/null
for i in $(seq 1 20); do printf 'linha %s\n' "$i" >"$work/scratch/arquivo$i.txt"; done
git -C "$work/scratch" add . && git -C "$work/scratch" commit -qm inicial && git -C "$work/scratch" push -q origin HEAD

"$bin" "$work/origin.git" "$work/run" "$runs"

# The same with a git that does nothing: what is left is the step's own cost
# (look-ups, folders, spawning, collecting output), without git's noise.
mkdir -p "$work/stub-bin"
ln -s "$(type -P true)" "$work/stub-bin/git"
echo "-- with a no-op git"
PATH="$work/stub-bin:$PATH" "$bin" "$work/origin.git" "$work/run-stub" "$((runs * 10))"
