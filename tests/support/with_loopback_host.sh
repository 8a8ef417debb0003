#!/bin/sh
# Runs a test program whose loopback servers live in zor-loopback-host: starts the host,
# names it in ZOR_LOOPBACK_HOST, runs the program and stops the host again.
# usage: with_loopback_host.sh <zor-loopback-host> <program> [args...]
set -u
host=$1
shift
out=$(mktemp)
"$host" >"$out" 2>&1 &
pid=$!
port=""
for _ in $(seq 1 100); do
  if grep -q '^ready$' "$out"; then
    port=$(sed -n 's/^port //p' "$out")
    break
  fi
  sleep 0.05
done
rm -f "$out"
if [ -z "$port" ]; then
  kill "$pid" 2>/dev/null
  echo "zor-loopback-host did not start" >&2
  exit 1
fi
ZOR_LOOPBACK_HOST="127.0.0.1:$port" "$@"
status=$?
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit $status
