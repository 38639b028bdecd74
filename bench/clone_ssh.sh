#!/usr/bin/env bash
# Clones over SSH from a distant server: OpenSSH's sshd (git-shell, a test key, its
# own host key) behind a relay that holds every byte back 25 ms each way, serving
# 20 small repositories. Alternating rounds, medians: a plain loop of `git clone`,
# `repos clone --all` with one job, and with ORVANTA_CLONE_JOBS=4; and how many
# connections each run opened, from sshd's log.
# Usage: bench/clone_ssh.sh BUILD_DIR [ROUNDS]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [ROUNDS]}
rounds=${2:-5}
cli=$build/orvanta-cli
source "$(dirname "$0")/common.sh"

uid=54321
getent passwd $uid >/dev/null && { echo "o uid $uid tem conta: escolha outro" >&2; exit 1; }
nss=$(ls /usr/lib/*-linux-gnu/libnss_wrapper.so 2>/dev/null | head -1)
[ -n "$nss" ] || { echo "falta libnss_wrapper.so (pacote libnss-wrapper)" >&2; exit 1; }
for p in /usr/sbin/sshd /usr/bin/git-shell unshare; do
    type -P "$p" >/dev/null || { echo "falta $p" >&2; exit 1; }
done

# Everything runs as a user id without an account, in a user namespace: sshd logs
# in the account "git" and ssh finds its home through nss_wrapper's user database,
# and the program's workspace is below this benchmark's HOME.
as_user() { unshare --user --map-user=$uid --map-group=$uid "$@"; }
mkdir -p "$work/sshd/git-home" "$work/repos" "$work/bin" "$HOME/.ssh"
ssh-keygen -q -t ed25519 -N '' -C host -f "$work/sshd/host_key"
ssh-keygen -q -t ed25519 -N '' -C client -f "$work/client_key"
cp "$work/client_key.pub" "$work/sshd/authorized_keys"
printf 'git:x:%s:%s:git:%s:/usr/bin/git-shell\n' $uid $uid "$work/sshd/git-home" >"$work/sshd/passwd"
printf 'dev:x:%s:%s:dev:%s:/bin/sh\n' $uid $uid "$HOME" >"$work/passwd"
printf 'git:x:%s:\n' $uid >"$work/sshd/group"
printf 'dev:x:%s:\n' $uid >"$work/group"
# A port nobody listens on, for sshd (the relay picks its own).
free_port() {
    local p
    while :; do
        p=$((20000 + RANDOM % 40000))
        (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
    done
}
sshd_port=$(free_port)
cat >"$work/sshd/config" <<CONF
Port $sshd_port
ListenAddress 127.0.0.1
HostKey $work/sshd/host_key
PidFile none
UsePAM no
StrictModes no
AuthorizedKeysFile $work/sshd/authorized_keys
AllowUsers git
PasswordAuthentication no
KbdInteractiveAuthentication no
LogLevel VERBOSE
CONF
# Not through as_user: the pid kept for the end must be sshd's own.
unshare --user --map-user=$uid --map-group=$uid \
    env LD_PRELOAD="$nss" NSS_WRAPPER_PASSWD="$work/sshd/passwd" NSS_WRAPPER_GROUP="$work/sshd/group" \
    /usr/sbin/sshd -D -e -f "$work/sshd/config" 2>"$work/sshd.log" &
sshd_pid=$!
"$build/bench/bench_latency_relay" "$sshd_port" 25 >"$work/relay.port" &
relay_pid=$!
# Both end by SIGTERM's default action: their status is not a failure here.
stop_ssh_servers() {
    kill "$sshd_pid" "$relay_pid" 2>/dev/null || true
    wait "$sshd_pid" "$relay_pid" 2>/dev/null || true
}
exit_hooks+=(stop_ssh_servers)
for _ in $(seq 100); do [ -s "$work/relay.port" ] && grep -q 'Server listening' "$work/sshd.log" && break; sleep 0.05; done
port=$(head -1 "$work/relay.port")

# The client: ssh through nss_wrapper, the test key, the server's host key known.
cat >"$work/bin/ssh" <<SH
#!/bin/sh
export LD_PRELOAD='$nss' NSS_WRAPPER_PASSWD='$work/passwd' NSS_WRAPPER_GROUP='$work/group'
exec /usr/bin/ssh "\$@"
SH
chmod +x "$work/bin/ssh"
printf 'Host 127.0.0.1\n  IdentityFile %s\n  IdentitiesOnly yes\n  GlobalKnownHostsFile /dev/null\n  UserKnownHostsFile ~/.ssh/known_hosts\n' \
    "$work/client_key" >"$HOME/.ssh/config"
printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d' ' -f1,2 "$work/sshd/host_key.pub")" >"$HOME/.ssh/known_hosts"
chmod 700 "$HOME/.ssh"; chmod 600 "$HOME/.ssh/config" "$HOME/.ssh/known_hosts"
mkdir -p "$work/run" && chmod 700 "$work/run"
export PATH="$work/bin:$PATH" XDG_RUNTIME_DIR=$work/run NO_COLOR=1
export GIT_CONFIG_GLOBAL=$HOME/.gitconfig GIT_CONFIG_NOSYSTEM=1
git config --global user.name Bench
git config --global user.email bench@example.com
git config --global init.defaultBranch main
unset GIT_SSH GIT_SSH_COMMAND

# Twenty small repositories, one commit each.
git init -q "$work/scratch"
echo "# bench" >"$work/scratch/README.md"
git -C "$work/scratch" add . && git -C "$work/scratch" commit -qm inicial
for i in $(seq 0 19); do git clone -q --bare "$work/scratch" "$work/repos/r$i.git"; done
url="ssh://git@127.0.0.1:$port$work/repos/r{n}.git"
export ORVANTA_BENCH_CLONE_URL=$url
start_fake_github 20

accepted() { grep -c 'Accepted publickey' "$work/sshd.log" || true; }
now() { date +%s.%N; }

loop() {
    rm -rf "$work/loop" && mkdir -p "$work/loop"
    for i in $(seq 0 19); do
        as_user git clone -q "${url/\{n\}/$i}" "$work/loop/r$i" || exit 1
    done
}
program() {  # one `repos clone --all` with ORVANTA_CLONE_JOBS=$1
    rm -rf "$HOME/Documents"
    ORVANTA_CLONE_JOBS=$1 as_user "$cli" repos clone --all >"$work/out-$1"
    grep -q '20 clonado' "$work/out-$1" || { cat "$work/out-$1" >&2; exit 1; }
}
# Seconds and connections of one run of "$@", as "SECONDS CONNECTIONS".
measure() {
    local before start end
    before=$(accepted)
    start=$(now)
    "$@"
    end=$(now)
    echo "$(echo "$end - $start" | bc) $(($(accepted) - before))"
}
median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

: >"$work/t-loop"; : >"$work/t-one"; : >"$work/t-four"
for r in $(seq "$rounds"); do
    measure loop >>"$work/t-loop"
    measure program 1 >>"$work/t-one"
    measure program 4 >>"$work/t-four"
    echo "rodada $r: laço $(tail -1 "$work/t-loop")  1 job $(tail -1 "$work/t-one")  4 jobs $(tail -1 "$work/t-four")" >&2
done
left=$(ls -A "$work/run")
loop_s=$(cut -d' ' -f1 "$work/t-loop" | median)
one_s=$(cut -d' ' -f1 "$work/t-one" | median)
four_s=$(cut -d' ' -f1 "$work/t-four" | median)
echo "20 clones por SSH, 25 ms por sentido, mediana de $rounds rodadas:"
printf '  laço de git clone:        %6.2fs  conexões: %s\n' "$loop_s" "$(cut -d' ' -f2 "$work/t-loop" | median)"
printf '  programa, 1 job:          %6.2fs  conexões: %s  razão: %.2f (meta: <= 0.45)\n' "$one_s" \
    "$(cut -d' ' -f2 "$work/t-one" | median)" "$(echo "scale=3; $one_s / $loop_s" | bc)"
printf '  programa, 4 jobs:         %6.2fs  conexões: %s  razão: %.2f (meta: <= 0.2)\n' "$four_s" \
    "$(cut -d' ' -f2 "$work/t-four" | median)" "$(echo "scale=3; $four_s / $loop_s" | bc)"
echo "  deixado em XDG_RUNTIME_DIR: ${left:-nada}"
