#!/usr/bin/env bash
# `repos clone --all` of twelve local repositories, each clone slowed to one second
# by a wrapper around git (a distant server), with ORVANTA_CLONE_JOBS=4 against 1.
# Usage: bench/clone_jobs.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
cli=$build/orvanta-cli
real_git=$(type -P git)
source "$(dirname "$0")/common.sh"

# A git configuration of the benchmark's own.
mkdir -p "$work/bin"
export GIT_CONFIG_GLOBAL=$work/home/.gitconfig GIT_CONFIG_NOSYSTEM=1 NO_COLOR=1
git config --global user.name Bench
git config --global user.email bench@example.com
git config --global init.defaultBranch main
git init -q --bare "$work/origin.git"
git clone -q "$work/origin.git" "$work/scratch" 2>/dev/null
echo "# bench" >"$work/scratch/README.md"
git -C "$work/scratch" add . && git -C "$work/scratch" commit -qm inicial && git -C "$work/scratch" push -q origin HEAD

printf '#!/bin/sh\nsleep 1\nexec %s "$@"\n' "$real_git" >"$work/bin/git"
chmod +x "$work/bin/git"

# The server's organisation of twelve, every clone address pointing at the local repository.
export ORVANTA_BENCH_CLONE_URL=$work/origin.git
start_fake_github 12

run() {  # seconds taken by one `repos clone --all` with ORVANTA_CLONE_JOBS=$1
    rm -rf "$HOME/Documents"
    getent passwd 54321 >/dev/null && { echo "o uid 54321 tem conta: escolha outro" >&2; exit 1; }
    local start end
    start=$(date +%s.%N)
    # As a user id without an account, so that HOME (this benchmark's own) is the
    # home the clones go below, never the real one.
    ORVANTA_CLONE_JOBS=$1 PATH="$work/bin:$PATH" unshare --user --map-user=54321 --map-group=54321 \
        "$cli" repos clone --all >"$work/out-$1"
    end=$(date +%s.%N)
    grep -q '12 clonado' "$work/out-$1" || { cat "$work/out-$1" >&2; exit 1; }
    echo "$end - $start" | bc
}
one=$(run 1)
four=$(run 4)
cmp -s "$work/out-1" "$work/out-4" && same=sim || same=não
echo "ORVANTA_CLONE_JOBS=1: ${one}s   ORVANTA_CLONE_JOBS=4: ${four}s   razão: $(echo "scale=2; $four / $one" | bc) (meta: <= 0.3)"
echo "saídas idênticas: $same"
