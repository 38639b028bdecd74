# Sourced by the benchmarks that ask the loopback fake GitHub: a working folder
# removed at the end (with the servers), and a HOME of the benchmark's own whose
# token is in the private file, so that nothing is read from the real home or
# keyring. Expects `build` (the build folder) to be set.

work=$(mktemp -d)
server_pid=
server_pids=()
# Commands a benchmark adds to run at exit before the servers stop and the
# working folder goes (a front server of its own, for instance).
exit_hooks=()
cleanup() {
    local hook pid
    for hook in ${exit_hooks[@]+"${exit_hooks[@]}"}; do "$hook" || true; done
    for pid in ${server_pids[@]+"${server_pids[@]}"}; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home/.orvanta-cli"
printf 'tok-bench' >"$work/home/.orvanta-cli/config"
export HOME=$work/home DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent

# start_fake_github REPOS [DELAY_MS]: a server with an organisation of REPOS
# repositories, each answer held back DELAY_MS; its address in GITHUB_API_URL.
# May be called more than once: every server started is stopped at exit.
start_fake_github() {
    local url=$work/url.${#server_pids[@]}
    "$build/bench/bench_fake_github_server" "$@" >"$url" &
    server_pid=$!
    server_pids+=("$server_pid")
    for _ in $(seq 100); do [ -s "$url" ] && break; sleep 0.05; done
    GITHUB_API_URL=$(head -1 "$url")
    export GITHUB_API_URL
}
