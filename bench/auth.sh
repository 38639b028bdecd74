#!/usr/bin/env bash
# How long the token commands take: with no session bus (the fallback file) and
# with a real keyring on a private bus, next to `version` as the start-up floor.
# Usage: bench/auth.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
cli=$(realpath "$build/orvanta-cli")
command -v hyperfine >/dev/null || { echo "hyperfine is not installed"; exit 1; }

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run XDG_DATA_HOME=$tmp/home/data
mkdir -p "$HOME/data" "$tmp/run" "$tmp/services"
chmod 700 "$tmp/run"

echo "-- no session bus: the token lives in the fallback file"
echo ghp_bench | DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$cli" auth set >/dev/null 2>&1
DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
  hyperfine -N --warmup 3 --runs 40 "$cli version" "$cli auth status"

echo "-- a private gnome-keyring: the token lives in the Secret Service"
cat >"$tmp/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=$tmp/run</listen><auth>EXTERNAL</auth>
<servicedir>$tmp/services</servicedir>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
dbus-daemon --config-file="$tmp/bus.conf" --print-address=1 --nofork >"$tmp/address" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -s "$tmp/address" ] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$tmp/address")
printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true && break
  sleep 0.1
done
rm -f "$HOME/.orvanta-cli/config"
echo ghp_bench | "$cli" auth set >/dev/null
hyperfine -N --warmup 3 --runs 40 "$cli auth status"
hyperfine --warmup 2 --runs 20 "echo ghp_bench | $cli auth set"
