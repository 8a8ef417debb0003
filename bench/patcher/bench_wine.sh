#!/usr/bin/env bash
# The Windows patcher under Wine beside the Linux one, on the same releases from the same
# development server over TLS on loopback:
#   install  first install of the big release from its packed parts
#   update   10,000 small files fetched file by file, as for an update
#   verify   full verification: every file of the big release hashed
# Ratio = median Linux seconds / median Windows seconds: 1.00 is as fast as the Linux build,
# lower is slower. Figures are the patcher's own (the driver times itself), so Wine's start
# is not counted. CPU is user + system seconds of the driver, peak memory its own.
#
#   bench/patcher/bench_wine.sh                       256 MiB, 10,000 small files
#   BENCH_MIB=64 BENCH_SMALL=1000 bench/patcher/bench_wine.sh      a quick look
# BENCH_ROUNDS (default 3), BENCH_BUILD (Linux, default build-bench), WIN_BUILD (default
# build-win, configured by make windows), BENCH_KEEP=1 keeps the data.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
WIN_BUILD=${WIN_BUILD:-$ROOT/build-win}
MIB=${BENCH_MIB:-256}
SMALL=${BENCH_SMALL:-10000}
ROUNDS=${BENCH_ROUNDS:-3}
KEEP=${BENCH_KEEP:-0}

fail() { echo "benchmark stopped: $*" >&2; exit 1; }
[ -f "$WIN_BUILD/CMakeCache.txt" ] || fail "$WIN_BUILD is not configured (make windows)"
[ -f "$BUILD/CMakeCache.txt" ] ||
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j 2 --target zor-bench-patcher zor-publish zor-devserver bench_gen_content >/dev/null
cmake --build "$WIN_BUILD" -j 2 --target zor-bench-patcher >/dev/null
LINUX_DRIVER=$BUILD/bench/patcher/zor-bench-patcher
WIN_DRIVER=$WIN_BUILD/bench/patcher/zor-bench-patcher.exe
PREFIX=$WIN_BUILD/wine-bench

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zor-bench-wine.XXXXXX")
SERVER=""
cleanup() {
  [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null || true
  wait 2>/dev/null || true
  if [ "$KEEP" = 1 ]; then echo "data kept in $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

winpath() { printf 'Z:%s' "${1//\//\\}"; }
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "build $BUILD and $WIN_BUILD, data in $WORK"
echo "machine: $(nproc) cores; $(/usr/lib/wine/wine64 --version 2>/dev/null || wine64 --version)"

echo "== generating and publishing"
SRC=$WORK/src
"$BUILD/bench/bench_gen_content" "$SRC/big" "$MIB" >/dev/null
"$LINUX_DRIVER" files "$SRC/small" "$SMALL" 1024 65536 1
CDN=$WORK/cdn
"$BUILD/tools/publish/zor-publish" release "$SRC/big" "$CDN/big" --version 2 --parts 4 \
  --exe Data0/asset_0.bin >/dev/null 2>&1 || fail "publishing big"
"$BUILD/tools/publish/zor-publish" release "$SRC/small" "$CDN/small" --version 2 --parts 0 \
  --exe d0000/f000000.dat >/dev/null 2>&1 || fail "publishing small"
echo "big: $(find "$SRC/big" -type f | wc -l) files, $(du -sh --apparent-size "$SRC/big" | cut -f1);" \
  "small: $SMALL files, $(du -sh --apparent-size "$SRC/small" | cut -f1)"

"$BUILD/tools/devserver/zor-devserver" --port 0 --content "$CDN" >"$WORK/server.out" 2>&1 &
SERVER=$!
for _ in $(seq 200); do grep -q '^ready' "$WORK/server.out" && break; sleep 0.1; done
grep -q '^ready' "$WORK/server.out" || fail "zor-devserver did not start"
PIN=$(sed -n 's/^pin //p' "$WORK/server.out")
URL=$(sed -n 's/^origin //p' "$WORK/server.out")/cdn

# One run of an operation by one build; prints its figures line.
run() {  # linux|windows, operation, release, folder
  local line
  sync
  if [ "$1" = linux ]; then
    line=$("$LINUX_DRIVER" "$2" "$URL/$3" "$PIN" "$4") || fail "Linux $2: $line"
  else
    line=$("$ROOT/scripts/wine-run.sh" "$PREFIX" - "$WIN_DRIVER" "$2" "$URL/$3" "$PIN" "$(winpath "$4")" | tr -d '\r') ||
      fail "Windows $2: $line"
  fi
  echo "$line"
}
same() { diff -rq --exclude=.zor "$1" "$2" >/dev/null || fail "$2 differs from $1"; }

FORMAT='%-8s | %9s | %9s | %5s | %7s | %7s | %8s | %8s\n'
printf "$FORMAT" operation "Linux s" "Windows s" ratio "Lnx CPU" "Win CPU" "Lnx MiB" "Win MiB"
bench() {  # operation, release, prepare function
  local op=$1 rel=$2 prepare=$3 sys line
  local -A secs cpu peak
  for _ in $(seq "$ROUNDS"); do
    for sys in linux windows; do
      "$prepare" "$WORK/$op-$sys" "$sys"
      line=$(run "$sys" "$op" "$rel" "$WORK/$op-$sys")
      [ "$(field phase "$line")" = 4 ] || fail "$sys $op: $line"
      secs[$sys]+=" $(field seconds "$line")"
      cpu[$sys]+=" $(field cpu "$line")"
      peak[$sys]+=" $(field peak_mib "$line")"
      same "$SRC/$rel" "$WORK/$op-$sys"
    done
  done
  local l w
  l=$(median ${secs[linux]})
  w=$(median ${secs[windows]})
  printf "$FORMAT" "$op" "$l" "$w" "$(awk -v l="$l" -v w="$w" 'BEGIN { printf "%.2f", (w > 0) ? l / w : 0 }')" \
    "$(median ${cpu[linux]})" "$(median ${cpu[windows]})" "$(median ${peak[linux]})" "$(median ${peak[windows]})"
}
empty() { rm -rf "$1"; mkdir -p "$1"; }
installed() {  # the big release in place, for the full verification
  [ -f "$1/.zor/index.json" ] && return 0
  empty "$1"
  run "$2" install big "$1" >/dev/null
}
bench install big empty
bench update small empty
bench verify big installed
