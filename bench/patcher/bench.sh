#!/usr/bin/env bash
# Patcher benchmark: each patcher operation beside the standard tools doing the same
# transfer, in one run, against nginx and the development server over TLS on loopback.
#   (a) first install from parts     curl -o of the same part files, then zstd -dc | tar -x
#   (b) update of many small files   curl --parallel --parallel-max 4 over kept-alive connections
#   (c) full verification            openssl dgst -sha256 over the same files
#   (d) quick check with an index    goal: under one second (find -printf, a stat of every
#                                    file, shown for scale)
# Ratio = median baseline seconds / median patcher seconds: 1.00 is as fast as the baseline, higher is
# faster. Loopback is CPU-bound here (client, server and disk share the cores), so compare
# ratios from one run, not absolute times across runs. CPU is user + system seconds of the
# patcher process and of the baseline's processes; peak memory is the patcher process's.
#
#   bench/patcher/bench.sh                      about 1 GiB, 10,000 small files, 100,000 indexed
#   BENCH_MIB=128 BENCH_SMALL=1000 BENCH_MANY=10000 bench/patcher/bench.sh      a quick look
# BENCH_ROUNDS (default 3): each operation and its baseline run that many times, alternating,
# and the medians are reported. BENCH_BUILD (default build-bench; configured RelWithDebInfo
# when new), BENCH_KEEP=1 keeps the generated data.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
MIB=${BENCH_MIB:-1024}
SMALL=${BENCH_SMALL:-10000}
MANY=${BENCH_MANY:-100000}
KEEP=${BENCH_KEEP:-0}
ROUNDS=${BENCH_ROUNDS:-3}
NGINX=/usr/sbin/nginx

for tool in "$NGINX" curl zstd tar openssl find xargs; do
  command -v "$tool" >/dev/null || { echo "missing $tool (see scripts/packages.txt)" >&2; exit 1; }
done

[ -f "$BUILD/CMakeCache.txt" ] ||
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j 2 --target zor-bench-patcher zor-publish zor-devserver bench_gen_content >/dev/null
DRIVER=$BUILD/bench/patcher/zor-bench-patcher
PUBLISH=$BUILD/tools/publish/zor-publish
DEVSERVER=$BUILD/tools/devserver/zor-devserver
GEN=$BUILD/bench/bench_gen_content

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zor-bench-patcher.XXXXXX")
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "$KEEP" = 1 ]; then echo "data kept in $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

# Source, objects, parts, archive, installed copy and baseline copy of the big release, plus
# the small sets: about seven times the big release and 2 GiB.
need_kib=$(( (MIB * 7 + 2048) * 1024 ))
free_kib=$(df -Pk "$WORK" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$need_kib" ]; then
  echo "need about $(( need_kib / 1048576 + 1 )) GiB free in $(dirname "$WORK")" >&2
  exit 1
fi

echo "build $BUILD ($(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$BUILD/CMakeCache.txt")), data in $WORK"
echo "machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)," \
  "$(openssl version), $(curl --version | head -1 | cut -d' ' -f1-2), $("$NGINX" -v 2>&1 | cut -d' ' -f3)"

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
add() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a + b }'; }
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }
fail() { echo "benchmark stopped: $*" >&2; exit 1; }
# The median of the numbers given, and of figures lines the one with the median wall time.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
median_line() { printf '%s\n' "$@" | sort -t= -k2 -g | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'; }
same() { diff -rq --exclude=.zor "$1" "$2" >/dev/null || fail "$2 differs from $1"; }

# One patcher operation; its figures line (the run stops when the patcher reports an error).
# Dirty pages of the previous step are flushed first, so no step pays for another's writes.
patcher() {
  local line
  sync
  line=$("$DRIVER" "$@") || fail "zor-bench-patcher $1 $4: $line"
  echo "$line"
}

ROWS=$WORK/rows
FORMAT='%-9s | %-32s | %8s | %8s | %5s | %-5s | %6s | %6s | %6s | %s\n'
row() {  # server, operation, patcher s, baseline s, goal, patcher CPU s, baseline CPU s, peak MiB, note
  local ratio
  ratio=$(awk -v o="$3" -v b="$4" 'BEGIN { printf "%.2f", (o > 0) ? b / o : 0 }')
  printf "$FORMAT" "$1" "$2" "$3" "$4" "$ratio" "$5" "$6" "$7" "$8" "$9" | tee -a "$ROWS"
}

# Runs a baseline command from this shell: BASE_S is its wall time, BASE_CPU the user and
# system seconds of every process it started.
baseline() {
  local t
  sync
  times >"$WORK/cpu.before"
  t=$(now)
  "$@"
  BASE_S=$(since "$t")
  times >"$WORK/cpu.after"
  BASE_CPU=$(awk 'FNR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); v[++n] = u[1] * 60 + u[2] + s[1] * 60 + s[2] }
                  END { printf "%.2f", v[2] - v[1] }' "$WORK/cpu.before" "$WORK/cpu.after")
}

echo "== generating content"
SRC=$WORK/src
"$GEN" "$SRC/big" "$MIB" >/dev/null
"$DRIVER" files "$SRC/small" "$SMALL" 1024 65536 1
"$DRIVER" files "$SRC/many" "$MANY" 64 2048 2
echo "big: $(find "$SRC/big" -type f | wc -l) files, $(du -sh --apparent-size "$SRC/big" | cut -f1);" \
  "small: $SMALL files, $(du -sh --apparent-size "$SRC/small" | cut -f1); indexed: $MANY files"

echo "== publishing"
CDN=$WORK/www/cdn
publish() {  # name, parts, launch file
  "$PUBLISH" release "$SRC/$1" "$CDN/$1" --version 2 --parts "$2" --exe "$3" >/dev/null 2>"$WORK/publish.log" ||
    fail "zor-publish $1: $(tail -3 "$WORK/publish.log")"
}
publish big 4 Data0/asset_0.bin
publish small 0 d0000/f000000.dat
publish many 0 d0000/f000000.dat
LEVEL=$(sed -n 's/.*kDefaultLevel = \([0-9]*\);.*/\1/p' "$ROOT/tools/publish/release.h")
tar -C "$SRC/big" -cf - . | zstd -q -"$LEVEL" -T2 -o "$WORK/big.tar.zst"
echo "parts: $(du -cb "$CDN"/big/packs/*/part-*.zst | tail -1 | cut -f1) bytes in" \
  "$(ls "$CDN"/big/packs/*/part-*.zst | wc -l) files; tar.zst at level $LEVEL: $(stat -c %s "$WORK/big.tar.zst") bytes"

echo "== starting the servers"
"$DEVSERVER" --port 0 --content "$CDN" --cert "$WORK/cert.pem" --key "$WORK/key.pem" >"$WORK/devserver.out" 2>&1 &
PIDS+=($!)
for _ in $(seq 200); do grep -q '^ready' "$WORK/devserver.out" && break; sleep 0.1; done
grep -q '^ready' "$WORK/devserver.out" || fail "zor-devserver did not start: $(cat "$WORK/devserver.out")"
PIN=$(sed -n 's/^pin //p' "$WORK/devserver.out")
DEV_URL=$(sed -n 's/^origin //p' "$WORK/devserver.out")/cdn

accepts() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
PORT=18443
while accepts "$PORT"; do PORT=$((PORT + 1)); done
CONF=$WORK/nginx
mkdir -p "$CONF"
cat >"$CONF/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $CONF/nginx.pid;
error_log $CONF/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  client_body_temp_path $CONF/client_body;
  proxy_temp_path $CONF/proxy;
  fastcgi_temp_path $CONF/fastcgi;
  uwsgi_temp_path $CONF/uwsgi;
  scgi_temp_path $CONF/scgi;
  server {
    listen 127.0.0.1:$PORT ssl;
    ssl_certificate $WORK/cert.pem;
    ssl_certificate_key $WORK/key.pem;
    root $WORK/www;
  }
}
EOF
"$NGINX" -e "$CONF/error.log" -p "$CONF" -c "$CONF/nginx.conf" &
PIDS+=($!)
for _ in $(seq 100); do accepts "$PORT" && break; sleep 0.1; done
accepts "$PORT" || fail "nginx did not start: $(cat "$CONF/error.log")"
NGINX_URL=https://127.0.0.1:$PORT/cdn
echo "devserver $DEV_URL, nginx $NGINX_URL, pin $PIN"

# The indexed folder for (d): a copy of the files and one full verification to record them.
cp -a "$SRC/many" "$WORK/many"
patcher verify "$DEV_URL/many" "$PIN" "$WORK/many" >/dev/null

GAME=$WORK/game
BASE=$WORK/baseline
{
  echo
  printf "$FORMAT" server operation patcher baseline ratio goal "cpu" "cpu" "peak" note
  printf "$FORMAT" "" "" "s" "s" "" "" "ours" "base" "MiB" ""
} | tee "$ROWS"
for server in nginx devserver; do
  if [ "$server" = nginx ]; then URL=$NGINX_URL; else URL=$DEV_URL; fi
  rm -rf "$GAME" "$BASE"
  "$DRIVER" curl-config "$CDN/big/manifest.json" "$URL/big" "$BASE/parts" parts >"$WORK/parts.cfg"
  "$DRIVER" curl-config "$CDN/small/manifest.json" "$URL/small" "$BASE/small" files >"$WORK/small.cfg"

  # (a) first install from parts, and (c) full verification of that folder
  a_lines=() a_base=() a_fetch=() a_untar=() a_cpu=() c_lines=() c_base=() c_cpu=()
  for _ in $(seq "$ROUNDS"); do
    rm -rf "$GAME/big" "$BASE/big" "$BASE/parts"
    mkdir -p "$BASE/big"
    a_lines+=("$(patcher install "$URL/big" "$PIN" "$GAME/big")")
    baseline curl -sSk --create-dirs -K "$WORK/parts.cfg"
    fetch=$BASE_S fetch_cpu=$BASE_CPU
    baseline bash -c "zstd -q -dc '$WORK/big.tar.zst' | tar -x -C '$BASE/big'"
    a_fetch+=("$fetch") a_untar+=("$BASE_S") a_base+=("$(add "$fetch" "$BASE_S")") a_cpu+=("$(add "$fetch_cpu" "$BASE_CPU")")
    same "$SRC/big" "$GAME/big"
    same "$SRC/big" "$BASE/big"

    out=$(patcher verify "$URL/big" "$PIN" "$GAME/big")
    [ "$(field left_to_download "$out")" = 0 ] || fail "verification found damaged files: $out"
    c_lines+=("$out")
    baseline bash -c "find '$GAME/big' -path '$GAME/big/.zor' -prune -o -type f -print0 | xargs -0 openssl dgst -sha256 >/dev/null"
    c_base+=("$BASE_S") c_cpu+=("$BASE_CPU")
  done
  rm -rf "$GAME/big" "$BASE/big" "$BASE/parts"
  out=$(median_line "${a_lines[@]}")
  row "$server" "(a) first install from parts" "$(field seconds "$out")" "$(median "${a_base[@]}")" "0.8" \
    "$(field cpu "$out")" "$(median "${a_cpu[@]}")" "$(field peak_mib "$out")" \
    "curl $(median "${a_fetch[@]}") s + zstd|tar $(median "${a_untar[@]}") s"
  out=$(median_line "${c_lines[@]}")
  row "$server" "(c) full verification" "$(field seconds "$out")" "$(median "${c_base[@]}")" "0.9" \
    "$(field cpu "$out")" "$(median "${c_cpu[@]}")" "$(field peak_mib "$out")" "$(field checked "$out") bytes hashed"

  # (b) update of the small files, file by file
  b_lines=() b_base=() b_cpu=()
  for _ in $(seq "$ROUNDS"); do
    rm -rf "$GAME/small" "$BASE/small"
    b_lines+=("$(patcher update "$URL/small" "$PIN" "$GAME/small")")
    baseline curl -sSk --no-progress-meter --create-dirs --parallel --parallel-max 4 -K "$WORK/small.cfg"
    b_base+=("$BASE_S") b_cpu+=("$BASE_CPU")
    same "$SRC/small" "$GAME/small"
    same "$SRC/small" "$BASE/small"
  done
  rm -rf "$GAME/small" "$BASE/small"
  out=$(median_line "${b_lines[@]}")
  ours=$(field seconds "$out")
  base=$(median "${b_base[@]}")
  row "$server" "(b) update of $SMALL small files" "$ours" "$base" "0.8" \
    "$(field cpu "$out")" "$(median "${b_cpu[@]}")" "$(field peak_mib "$out")" \
    "$(awk -v n="$SMALL" -v o="$ours" -v b="$base" 'BEGIN { printf "%.0f files/s, curl %.0f files/s", n / o, n / b }')"

  # (d) quick check of the indexed folder
  d_lines=() d_base=() d_cpu=()
  for _ in $(seq "$ROUNDS"); do
    out=$(patcher check "$URL/many" "$PIN" "$WORK/many")
    [ "$(field checked "$out")" = 0 ] && [ "$(field left_to_download "$out")" = 0 ] ||
      fail "the quick check did not go by the index: $out"
    d_lines+=("$out")
    baseline bash -c "find '$WORK/many' -path '$WORK/many/.zor' -prune -o -type f -printf '%s %T@\n' >/dev/null"
    d_base+=("$BASE_S") d_cpu+=("$BASE_CPU")
  done
  out=$(median_line "${d_lines[@]}")
  row "$server" "(d) quick check of $MANY files" "$(field seconds "$out")" "$(median "${d_base[@]}")" "<1 s" \
    "$(field cpu "$out")" "$(median "${d_cpu[@]}")" "$(field peak_mib "$out")" \
    "manifest and index read at $(field manifest_done "$out") s; baseline: find -printf"
done
echo
echo "Ratio = baseline / patcher (higher is faster); goals: (a) 0.8, (b) 0.8, (c) 0.9, (d) under 1 s."
