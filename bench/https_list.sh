#!/usr/bin/env bash
# `orvanta-cli repos list` over an organisation of 5,000 repositories (50 pages)
# through real TLS servers (nginx on 127.0.0.1, a test authority made here) in
# front of the loopback GitHub stand-in, against curl fetching the same 50 pages
# one after another over one connection. Four cases: a server that speaks HTTP/1.1
# only and one that offers HTTP/2, each answering at once and with every answer
# held back 50 ms (a distant server). For each: ratio of the medians, connections
# per run (from nginx's access log), peak memory.
#
# The two commands are timed in alternating rounds, so that a change in the
# machine's load falls on both. The program is told to trust the test authority
# through SSL_CERT_FILE, naming the system's certificates plus the test authority
# (so that loading the store costs what it costs on a real machine); curl gets the
# same file with --cacert. A program that does not read SSL_CERT_FILE (or TRUST=system)
# finds the same file in place of the system's bundle instead, mounted over it in
# a mount namespace of the benchmark's own (root only); nothing outside changes.
# QUICK=1 times two runs of each only, to try the set-up.
# Usage: [TRUST=env|system] [QUICK=1] bench/https_list.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR}
build=$(cd "$build" && pwd)
nginx=/usr/sbin/nginx
system_bundle=/etc/ssl/certs/ca-certificates.crt
trust=${TRUST:-env}
case "$trust" in
    env | system) ;;
    *) echo "TRUST deve ser env ou system, não $trust" >&2; exit 2 ;;
esac

# Root runs the whole benchmark in a private mount namespace, where the system's
# bundle may be replaced without anyone else seeing it.
if [ "$(id -u)" = 0 ] && [ -z "${ORVANTA_BENCH_OWN_MOUNTS:-}" ] &&
    unshare --mount --propagation private true 2>/dev/null; then
    ORVANTA_BENCH_OWN_MOUNTS=1 exec unshare --mount --propagation private bash "$0" "$build"
fi

cli=$build/orvanta-cli
for tool in hyperfine curl python3 openssl strace "$nginx" /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "falta o programa $tool" >&2; exit 1; }
done

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/common.sh
source "$here/common.sh"
export NO_COLOR=1 NO_PROXY=127.0.0.1 no_proxy=127.0.0.1
unset SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE

# The test authority and the server's certificate for 127.0.0.1 (P-256, as GitHub).
pki=$work/pki
mkdir -p "$pki"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj '/CN=orvanta-cli bench authority' -keyout "$pki/ca.key" -out "$pki/ca.crt" \
    -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign' 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=127.0.0.1' \
    -keyout "$pki/server.key" -out "$pki/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$pki/ext"
openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.crt" -CAkey "$pki/ca.key" -set_serial "0x$(openssl rand -hex 8)" \
    -days 2 -extfile "$pki/ext" -out "$pki/server.crt" 2>/dev/null
bundle=$pki/bundle.pem
{ [ -r "$system_bundle" ] && cat "$system_bundle"; cat "$pki/ca.crt"; } >"$bundle"

# Eight stand-ins for each delay (see bench/nginx/https_list.conf), as nginx's
# upstream lines in `upstream`.
stand_ins() {
    upstream=
    for _ in $(seq 8); do
        start_fake_github 5000 "$1"
        upstream+="server ${GITHUB_API_URL#http://};"
    done
    upstream=${upstream//\//}
}
stand_ins 0
fast=$upstream
stand_ins 50
slow=$upstream
unset GITHUB_API_URL

# Four free ports on 127.0.0.1 for the TLS servers.
read -r h1_fast h2_fast h1_slow h2_slow < <(python3 -c '
import socket
socks = [socket.socket() for _ in range(4)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))')

front=$work/nginx
mkdir -p "$front/tmp"
cp "$pki/server.crt" "$pki/server.key" "$front/"
sed -e "s|@FAST@|$fast|; s|@SLOW@|$slow|" \
    -e "s/@H1_FAST@/$h1_fast/; s/@H2_FAST@/$h2_fast/; s/@H1_SLOW@/$h1_slow/; s/@H2_SLOW@/$h2_slow/" \
    "$here/nginx/https_list.conf" >"$front/nginx.conf"
"$nginx" -p "$front/" -c "$front/nginx.conf" -e "$front/error.log" &
nginx_pid=$!
stop_nginx() {
    kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    return 0
}
exit_hooks+=(stop_nginx)
for port in "$h1_fast" "$h2_fast" "$h1_slow" "$h2_slow"; do
    for _ in $(seq 100); do
        curl -s -o /dev/null --cacert "$pki/ca.crt" "https://127.0.0.1:$port/_bench/connections" && continue 2
        kill -0 "$nginx_pid" 2>/dev/null || break
        sleep 0.05
    done
    echo "o nginx não atendeu na porta $port:" >&2
    cat "$front/error.log" >&2
    exit 1
done

# How the program is told to trust the test authority: SSL_CERT_FILE, or failing
# that the system's bundle replaced in this mount namespace.
probe() { GITHUB_API_URL="https://127.0.0.1:$h1_fast/" "$cli" repos list >"$work/probe.out" 2>&1; }
if [ "$trust" = env ]; then
    export SSL_CERT_FILE=$bundle
    if ! probe; then
        unset SSL_CERT_FILE
        trust=system
        echo "o programa não aceitou a autoridade de teste por SSL_CERT_FILE: $(grep -m1 -i "erro" "$work/probe.out" || grep -m1 . "$work/probe.out")"
    fi
fi
if [ "$trust" = system ]; then
    if [ -z "${ORVANTA_BENCH_OWN_MOUNTS:-}" ]; then
        echo "pôr a autoridade de teste no lugar do repositório do sistema pede root (unshare)" >&2
        exit 1
    fi
    mount --bind "$bundle" "$system_bundle"
    probe || { echo "o programa falhou com a autoridade de teste:" >&2; cat "$work/probe.out" >&2; exit 1; }
    echo "confiança: repositório do sistema com a autoridade de teste (só neste espaço de montagem)"
    ca_file=$system_bundle
else
    ca_file=$bundle
    echo "confiança: SSL_CERT_FILE (repositório do sistema mais a autoridade de teste)"
fi
echo "saída do orvanta-cli: $(tail -1 "$work/probe.out")"
echo "carga no início: $(cut -d' ' -f1-3 /proc/loadavg)"

accept='application/vnd.github.mercy-preview+json, application/vnd.github.nebula-preview+json'
peak_kib() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1; }
# How many times one run of the program opens the certificate file it trusts.
store_opens() {
    strace -f -qq -e trace=openat,open -o "$work/strace" "$cli" repos list >/dev/null 2>&1
    grep -c "\"$ca_file\"" "$work/strace" || true
}
# The same count with the program left to the system's store, as on a user's
# machine (no SSL_CERT_FILE; the test authority joins the system's bundle in a
# mount namespace of this one run): "-" when trust already goes that way or
# cannot (not root).
system_store_opens() {
    if [ "$trust" = system ] || [ -z "${ORVANTA_BENCH_OWN_MOUNTS:-}" ]; then
        echo -
        return
    fi
    # shellcheck disable=SC2016 # expanded by the inner shell
    unshare --mount --propagation private env -u SSL_CERT_FILE bash -c \
        'mount --bind "$1" "$2" && exec strace -f -qq -e trace=openat,open -o "$3" "$4" repos list' \
        _ "$bundle" "$system_bundle" "$work/strace.system" "$cli" >/dev/null 2>&1 || { echo falhou; return; }
    grep -c "\"$system_bundle\"" "$work/strace.system" || true
}
log_lines() { wc -l <"$front/access.log"; }
# run_logged PORT CMD...: runs CMD once; prints the distinct connections that
# carried its requests on PORT, how many of them resumed a TLS session, the
# number of requests and the protocols spoken.
run_logged() {
    local port=$1 before
    shift
    before=$(log_lines)
    bash -c "$*" >/dev/null
    # nginx writes a request's line once the answer is sent: wait for the 50th.
    for _ in $(seq 100); do [ $(($(log_lines) - before)) -ge 50 ] && break; sleep 0.02; done
    tail -n +$((before + 1)) "$front/access.log" |
        awk -v port="$port" '$1 == port { conns[$2] = $5; protos[$4] = 1; requests++ }
            END { n = r = 0; for (c in conns) { n++; if (conns[c] == "r") r++ }
                  p = ""; for (x in protos) p = p (p ? "," : "") x
                  printf "%d %d %d %s\n", n, r, requests, p }'
}

# bench_case NAME PORT DELAY_MS GOAL
bench_case() {
    local name=$1 port=$2 delay=$3 goal=$4
    local root="https://127.0.0.1:$port/"
    local cfg=$work/curl.$port.cfg
    {
        echo "url = \"${root}orgs/orvanta/repos?per_page=100&type=all\""
        for page in $(seq 2 50); do echo "url = \"${root}orgs/orvanta/repos?page=$page&per_page=100&type=all\""; done
    } >"$cfg"
    local curl_cmd="curl -sS --fail --compressed --cacert $bundle -H 'Authorization: Bearer tok-bench' -H 'Accept: $accept' -H 'X-GitHub-Api-Version: 2022-11-28' -K $cfg"
    local cli_cmd="$cli repos list"
    export GITHUB_API_URL=$root

    echo
    echo "== $name"
    local cli_log curl_log
    cli_log=$(run_logged "$port" "$cli_cmd")
    curl_log=$(run_logged "$port" "$curl_cmd")

    # Alternating rounds of a few runs each: the order changes every round.
    local rounds=6 runs=5 warmup=1
    [ "$delay" -gt 0 ] && rounds=5 runs=2 warmup=0
    [ -n "${QUICK:-}" ] && rounds=2 runs=1
    local jsons=()
    for round in $(seq "$rounds"); do
        local json=$work/h.$port.$round.json
        local first=(-n orvanta-cli "$cli_cmd >/dev/null") second=(-n curl "$curl_cmd >/dev/null")
        if [ $((round % 2)) = 0 ]; then
            first=(-n curl "$curl_cmd >/dev/null") second=(-n orvanta-cli "$cli_cmd >/dev/null")
        fi
        # Its warnings about outliers would repeat every round: the medians are robust to them.
        hyperfine --warmup "$warmup" --runs "$runs" --style none --export-json "$json" \
            "${first[@]}" "${second[@]}" >/dev/null 2>"$work/hyperfine.err" ||
            { cat "$work/hyperfine.err" >&2; exit 1; }
        jsons+=("$json")
    done

    python3 - "$work/rows" "$name" "$goal" "$cli_log" "$curl_log" "$(peak_kib "$cli" repos list)" \
        "$(peak_kib bash -c "$curl_cmd")" "$(store_opens)" "$(system_store_opens)" "${jsons[@]}" <<'PY'
import json, statistics, sys
rows, name, goal, cli_log, curl_log, cli_kib, curl_kib, opens, system_opens, *files = sys.argv[1:]
times = {"orvanta-cli": [], "curl": []}
for f in files:
    for r in json.load(open(f))["results"]:
        times[r["command"]] += r["times"]
cli, curl = (statistics.median(times[k]) for k in ("orvanta-cli", "curl"))
ratio = cli / curl
met = "atingida" if ratio <= float(goal) else "NÃO atingida"
cli_conns, cli_resumed, cli_reqs, cli_proto = cli_log.split()
curl_conns, curl_resumed, curl_reqs, curl_proto = curl_log.split()
cli_mib, curl_mib = int(cli_kib) / 1024, int(curl_kib) / 1024
print(f"execuções: {len(times['orvanta-cli'])} de cada, em {len(files)} rodadas alternadas")
print(f"mediana orvanta-cli: {cli*1000:.1f} ms   mediana curl: {curl*1000:.1f} ms   "
      f"razão: {ratio:.2f}x (meta: <= {goal}x, {met})")
print(f"conexões por execução: orvanta-cli {cli_conns} ({cli_resumed} com sessão TLS retomada, "
      f"{cli_reqs} pedidos, {cli_proto}), curl {curl_conns} ({curl_reqs} pedidos, {curl_proto})")
print(f"aberturas do arquivo de certificados por execução do orvanta-cli: {opens}"
      + (f" (só com o repositório do sistema, sem SSL_CERT_FILE: {system_opens})" if system_opens != "-" else ""))
print(f"pico de memória: orvanta-cli {cli_mib:.1f} MiB, curl {curl_mib:.1f} MiB "
      f"(meta do orvanta-cli: até cerca de 27 MiB)")
with open(rows, "a") as out:
    print(f"| {name} | {cli*1000:.1f} | {curl*1000:.1f} | {ratio:.2f}x | <= {goal}x "
          f"| {cli_conns} ({cli_resumed}) | {opens} ({system_opens}) | {cli_mib:.1f} |", file=out)
PY
}

bench_case "TLS, só HTTP/1.1, sem atraso" "$h1_fast" 0 1.3
bench_case "HTTP/2, sem atraso" "$h2_fast" 0 1.1
bench_case "TLS, só HTTP/1.1, 50 ms por resposta" "$h1_slow" 50 0.25
bench_case "HTTP/2, 50 ms por resposta" "$h2_slow" 50 0.2

echo
echo "carga no fim: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| servidor | orvanta-cli (ms) | curl (ms) | razão | meta | conexões (retomadas) | aberturas dos certificados (só do sistema) | memória (MiB) |"
echo "|---|---|---|---|---|---|---|---|"
cat "$work/rows"
