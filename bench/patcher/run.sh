#!/usr/bin/env bash
# Patcher benchmark: each operation beside the standard tools doing the same transfer, on
# one machine in one run, against nginx and the development server over TLS on loopback.
#   bench/patcher/run.sh            # about 1 GiB release and 10,000 small files
#   BENCH_MB=256 bench/patcher/run.sh
# Ratios are baseline time / our time: 1.0 means as fast as the baseline, higher is faster.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
WORK=${BENCH_WORK:-$(mktemp -d /tmp/zor-patcher-bench.XXXXXX)}
MB=${BENCH_MB:-1024}
SMALL=${BENCH_SMALL:-10000}
QUICK=${BENCH_QUICK:-100000}
LEVEL=${BENCH_LEVEL:-12}
PORT_NGINX=${BENCH_PORT_NGINX:-18443}
PORT_DEV=${BENCH_PORT_DEV:-18444}
echo "work folder: $WORK"

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j2 --target zor_patcher zor-publish zor-devserver >/dev/null
L=$BUILD/src
g++ -O2 -std=c++20 -I"$ROOT/src" "$ROOT/bench/patcher/patcher_bench.cpp" -o "$BUILD/patcher_bench" \
  "$L/patcher/libzor_patcher.a" "$L/pack/libzor_pack.a" "$L/net/libzor_net.a" "$L/ui/libzor_ui.a" \
  "$L/storage/libzor_storage.a" "$L/platform/libzor_platform.a" -lcurl -lzstd -lssl -lcrypto -lpthread
BENCH=$BUILD/patcher_bench
PUBLISH=$(find "$BUILD" -name zor-publish -type f -perm -u+x | head -1)
DEVSERVER=$(find "$BUILD" -name zor-devserver -type f -perm -u+x | head -1)

# Content: a few hundred files of mixed sizes, half random and half repetitive; and many small ones.
python3 - "$WORK" "$MB" "$SMALL" <<'PY'
import os, random, sys
work, mb, small = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(7)
def write(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 1 << 20)
            half = n // 2
            f.write(rnd.randbytes(half) + (b"Hollowpeak texture row " * (n // 23 + 1))[: n - half])
            left -= n
big = os.path.join(work, "src", "big")
if not os.path.exists(big):
    total, i, target = 0, 0, mb << 20
    while total < target:
        size = min(int(2 ** rnd.uniform(10, 26)), target - total)
        write(os.path.join(big, "Data", "d%02d" % (i % 20), "f%04d.pak" % i), size)
        total += size; i += 1
    write(os.path.join(big, "Hollowpeak.exe"), 65536)
    print("big release: %d files, %d MiB" % (i + 1, total >> 20))
sm = os.path.join(work, "src", "small")
if not os.path.exists(sm):
    for i in range(small):
        write(os.path.join(sm, "d%03d" % (i // 100), "s%05d.dat" % i), rnd.randint(1024, 65536))
    write(os.path.join(sm, "Hollowpeak.exe"), 4096)
    print("small release: %d files" % small)
PY

WWW=$WORK/www
if [ ! -f "$WWW/cdn/big/manifest.json" ]; then
  "$PUBLISH" release "$WORK/src/big" "$WWW/cdn/big" --version bench --parts 4 --level "$LEVEL" >/dev/null
  "$PUBLISH" release "$WORK/src/small" "$WWW/cdn/small" --version bench --parts 0 >/dev/null
  tar -C "$WORK/src/big" -cf - . | zstd -q -"$LEVEL" -T2 -o "$WWW/cdn/big.tar.zst"
fi

CONF=$WORK/conf
mkdir -p "$CONF"
[ -f "$CONF/cert.pem" ] || openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -days 2 -subj /CN=127.0.0.1 -keyout "$CONF/key.pem" -out "$CONF/cert.pem" 2>/dev/null
PIN=$(openssl x509 -in "$CONF/cert.pem" -pubkey -noout | openssl pkey -pubin -outform DER |
      openssl dgst -sha256 -r | cut -d' ' -f1)
cat > "$CONF/nginx.conf" <<NGINX
daemon off; master_process off; user root; worker_processes 1;
pid $CONF/nginx.pid; error_log $CONF/error.log;
events { worker_connections 256; }
http {
  access_log off; sendfile on; keepalive_requests 100000;
  client_body_temp_path $CONF/body; proxy_temp_path $CONF/proxy; fastcgi_temp_path $CONF/fcgi;
  uwsgi_temp_path $CONF/uwsgi; scgi_temp_path $CONF/scgi;
  server { listen 127.0.0.1:$PORT_NGINX ssl; ssl_certificate $CONF/cert.pem;
           ssl_certificate_key $CONF/key.pem; root $WWW; }
}
NGINX
nginx -p "$CONF" -c "$CONF/nginx.conf" & NGINX_PID=$!
"$DEVSERVER" --port "$PORT_DEV" --content "$WWW/cdn" --cert "$CONF/cert.pem" --key "$CONF/key.pem" >/dev/null 2>&1 &
DEV_PID=$!
trap 'kill $NGINX_PID $DEV_PID 2>/dev/null || true' EXIT
sleep 1

secs() { local t0 t1; sync; t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
# The machine is shared: each side runs twice from the same state and the faster run counts.
best() { if [ "$(echo "$1 < $2" | bc -l)" = 1 ]; then echo "$1"; else echo "$2"; fi; }
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }
ratio() { echo "scale=2; $1 / $2" | bc -l; }
row() { printf "%-10s %-34s ours %7.2fs  baseline %7.2fs  ratio %s  peak %s MiB\n" "$1" "$2" "$3" "$4" "$(ratio "$4" "$3")" "$5"; }

for SERVER in nginx devserver; do
  if [ $SERVER = nginx ]; then BASE=https://127.0.0.1:$PORT_NGINX/cdn; else BASE=https://127.0.0.1:$PORT_DEV/cdn; fi
  G=$WORK/game-$SERVER
  mkdir -p "$WORK/base-$SERVER"

  # (a) first install from parts, beside curl -o plus zstd -dc | tar -x
  ours=999999; base=999999
  for run in 1 2; do
    rm -rf "$G/big" "$WORK/base-$SERVER/big" "$WORK/base-$SERVER/big.tar.zst"; sync
    out=$("$BENCH" install "$BASE/big" "$PIN" "$G/big"); ours=$(best "$ours" "$(echo "$out" | field seconds)")
    peak=$(( $(echo "$out" | field peak_kib) / 1024 ))
    base=$(best "$base" "$(secs bash -c "curl -sk -o '$WORK/base-$SERVER/big.tar.zst' '$BASE/big.tar.zst' &&
                       mkdir -p '$WORK/base-$SERVER/big' &&
                       zstd -dc '$WORK/base-$SERVER/big.tar.zst' | tar -x -C '$WORK/base-$SERVER/big'")")
  done
  row $SERVER "(a) install from parts" "$ours" "$base" "$peak"

  # (b) the small files by the four workers, beside curl --parallel over kept-alive connections
  python3 - "$WWW/cdn/small/manifest.json" "$BASE/small" "$WORK/base-$SERVER/small" > "$WORK/curl-$SERVER.cfg" <<'PY'
import json, sys
m = json.load(open(sys.argv[1])); prefix = m.get("objects", "objects/")
for i, f in enumerate(m["files"]):
    h = f["h"]
    print('url = "%s/%s%s/%s"\noutput = "%s/%d"' % (sys.argv[2], prefix, h[:2], h, sys.argv[3], i))
PY
  ours=999999; base=999999
  for run in 1 2; do
    rm -rf "$G/small" "$WORK/base-$SERVER/small"; mkdir -p "$WORK/base-$SERVER/small"; sync
    out=$("$BENCH" install "$BASE/small" "$PIN" "$G/small"); ours=$(best "$ours" "$(echo "$out" | field seconds)")
    peak=$(( $(echo "$out" | field peak_kib) / 1024 ))
    base=$(best "$base" "$(secs curl -sk --no-progress-meter --parallel --parallel-max 4 -K "$WORK/curl-$SERVER.cfg")")
  done
  row $SERVER "(b) update of $SMALL small files" "$ours" "$base" "$peak"

  # (c) full verification, beside openssl dgst -sha256 over the same files
  ours=999999; base=999999
  for run in 1 2; do
    out=$("$BENCH" verify "$BASE/big" "$PIN" "$G/big"); ours=$(best "$ours" "$(echo "$out" | field seconds)")
    peak=$(( $(echo "$out" | field peak_kib) / 1024 ))
    base=$(best "$base" "$(secs bash -c "find '$G/big' -path '*/.zor' -prune -o -type f -print0 | xargs -0 openssl dgst -sha256")")
  done
  row $SERVER "(c) full verification" "$ours" "$base" "$peak"
done

# (d) quick check of many indexed files (no baseline: the goal is under one second)
out=$("$BENCH" quick "$WORK/quick" "$QUICK")
echo "(d) quick check of $QUICK files: $out"
