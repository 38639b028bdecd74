#!/usr/bin/env bash
# `orvanta-cli repos list` over an organisation of 5,000 repositories (50 pages)
# from a loopback server, against curl fetching the same 50 pages over one
# connection: ratio of the medians, connections per run, peak memory. With
# DELAY_MS, the server holds every answer back that long (a distant server): the
# pages asked side by side then pay the delay a few times instead of 50.
# Usage: [DELAY_MS=50] bench/repos_list.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR}
cli=$build/orvanta-cli
for tool in hyperfine curl python3; do
    command -v "$tool" >/dev/null || { echo "falta o programa $tool" >&2; exit 1; }
done

source "$(dirname "$0")/common.sh"
delay=${DELAY_MS:-0}
start_fake_github 5000 "$delay"
root=$GITHUB_API_URL
export NO_COLOR=1

accept='application/vnd.github.mercy-preview+json, application/vnd.github.nebula-preview+json'
urls=("${root}orgs/orvanta/repos?per_page=100&type=all")
for page in $(seq 2 50); do urls+=("${root}orgs/orvanta/repos?page=$page&per_page=100&type=all"); done
printf '%s\n' "${urls[@]}" | sed 's/^/url = "/; s/$/"/' >"$work/curl.cfg"
curl_cmd="curl -sS --fail --compressed -H 'Authorization: Bearer tok-bench' -H 'Accept: $accept' -H 'X-GitHub-Api-Version: 2022-11-28' -K $work/curl.cfg"
cli_cmd="$cli repos list"

connections() { curl -s "${root}_bench/connections"; }
count_connections() {  # connections opened by one run of "$@" (the counter's own request excluded)
    local before after
    before=$(connections)
    "$@" >/dev/null
    after=$(connections)
    echo $((after - before - 1))
}
peak_kib() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1; }

lines=$($cli_cmd | tail -1)
echo "saída do orvanta-cli: $lines"
cli_conns=$(count_connections $cli_cmd)
curl_conns=$(count_connections bash -c "$curl_cmd")

runs=30
[ "$delay" -gt 0 ] && runs=10
hyperfine --warmup 2 --runs "$runs" --style basic --export-json "$work/h.json" \
    -n orvanta-cli "$cli_cmd >/dev/null" -n curl "$curl_cmd >/dev/null" >&2

python3 - "$work/h.json" "$cli_conns" "$curl_conns" "$(peak_kib $cli_cmd)" "$(peak_kib bash -c "$curl_cmd")" "$delay" <<'PY'
import json, sys
res = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
cli, curl = res["orvanta-cli"]["median"], res["curl"]["median"]
goal = "<= 0.25x" if int(sys.argv[6]) > 0 else "<= 2.08x, o valor anterior"
print(f"atraso por resposta: {sys.argv[6]} ms")
print(f"mediana orvanta-cli: {cli*1000:.1f} ms   mediana curl: {curl*1000:.1f} ms   razão: {cli/curl:.2f}x (meta: {goal})")
print(f"conexões por execução: orvanta-cli {sys.argv[2]}, curl {sys.argv[3]}")
print(f"pico de memória: orvanta-cli {int(sys.argv[4])/1024:.1f} MiB, curl {int(sys.argv[5])/1024:.1f} MiB")
PY
