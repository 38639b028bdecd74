# Sourced by the benchmarks that ask the loopback fake GitHub: a working folder
# removed at the end (with the server), and a HOME of the benchmark's own whose
# token is in the private file, so that nothing is read from the real home or
# keyring. Expects `build` (the build folder) to be set.

work=$(mktemp -d)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home/.orvanta-cli"
printf 'tok-bench' >"$work/home/.orvanta-cli/config"
export HOME=$work/home DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent

# start_fake_github REPOS [DELAY_MS]: the server with an organisation of REPOS
# repositories, each answer held back DELAY_MS; its address in GITHUB_API_URL.
start_fake_github() {
    "$build/bench/bench_fake_github_server" "$@" >"$work/url" &
    server_pid=$!
    for _ in $(seq 100); do [ -s "$work/url" ] && break; sleep 0.05; done
    GITHUB_API_URL=$(head -1 "$work/url")
    export GITHUB_API_URL
}
