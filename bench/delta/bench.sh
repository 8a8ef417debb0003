#!/usr/bin/env bash
# Update benchmark: the launcher's update run beside the tools that fetch only what changed,
# on the same files, from the same nginx over plain HTTP on loopback.
#   1  a 1 GiB archive-like file with 200 scattered edits of 4..64 KiB
#   2  the same edits, 16 MiB inserted in the middle and 8 MiB removed elsewhere
#   3  the old file with its 1 MiB blocks reordered
#   4  10,000 small files (1..64 KiB), 5 % of them changed
#   5  nothing changed (a new release of the same files)
# Each case goes from the same old folder to its new release. Peers: zsync (zsyncmake on the
# new file, the old file as seed), casync (a chunk store served by nginx, the old file or folder
# as seed), rsync against a daemon on loopback (compressed; by checksums, since an installed
# game's file times are not the server's; bytes received from its stats), and
# the sizes of a zstd --patch-from and an xdelta3 patch as the pairwise reference.
# Bytes fetched are counted at nginx (its access log), rsync's from its own stats; wall time and
# peak memory are the client's, by GNU time. Publisher time and bytes added to the content tree
# are those of the new release. Compare figures from one run: client, server and disk share the
# cores.
#
#   bench/delta/bench.sh                           1 GiB archive, 10,000 small files
#   BENCH_MIB=128 BENCH_SMALL=2000 bench/delta/bench.sh       a quick look
# BENCH_ROUNDS (default 3): each client runs that many times and the medians are shown.
# BENCH_BUILD (default build-bench; configured RelWithDebInfo when new), BENCH_KEEP=1 keeps
# the generated data.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
MIB=${BENCH_MIB:-1024}
SMALL=${BENCH_SMALL:-10000}
ROUNDS=${BENCH_ROUNDS:-3}
KEEP=${BENCH_KEEP:-0}
NGINX=/usr/sbin/nginx
TIME=/usr/bin/time

"$ROOT/scripts/install-deps.sh" "$ROOT/scripts/packages-bench.txt"
for tool in "$NGINX" "$TIME" zsync zsyncmake casync rsync xdelta3 zstd tar curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool (see scripts/packages-bench.txt)" >&2; exit 1; }
done

[ -f "$BUILD/CMakeCache.txt" ] ||
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j 2 --target zor-bench-patcher zor-publish bench_gen_delta >/dev/null
DRIVER=$BUILD/bench/patcher/zor-bench-patcher
PUBLISH=$BUILD/tools/publish/zor-publish
GEN=$BUILD/bench/delta/bench_gen_delta
LEVEL=$(sed -n 's/.*kDefaultLevel = \([0-9]*\);.*/\1/p' "$ROOT/tools/publish/release.h")

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zor-bench-delta.XXXXXX")
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "$KEEP" = 1 ]; then echo "data kept in $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

# Sources (old and four new archives, two small sets), the content trees of ours, zsync and
# casync (raw and compressed), the installed folder, a round's copy and a peer's output.
small_mib=$(( SMALL * 33 / 1024 ))
need_kib=$(( (MIB * 16 + small_mib * 6 + 1024) * 1024 ))
free_kib=$(df -Pk "$WORK" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$need_kib" ]; then
  echo "need about $(( need_kib / 1048576 + 1 )) GiB free in $(dirname "$WORK")" >&2
  exit 1
fi

echo "build $BUILD ($(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$BUILD/CMakeCache.txt")), data in $WORK"
echo "machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo);" \
  "$(dpkg-query -W -f '${Package} ${Version}, ' nginx-light zsync casync rsync zstd xdelta3 | sed 's/, $//')"

fail() { echo "benchmark stopped: $*" >&2; exit 1; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Bytes of the regular files below a folder, each hard-linked file once.
tree_bytes() { find "$1" -type f -printf '%i %s\n' | sort -u | awk '{ s += $2 } END { printf "%.0f\n", s }'; }
same() { diff -rq --exclude=.zor "$1" "$2" >/dev/null || fail "$2 differs from $1"; }

# Runs a client under GNU time: WALL seconds and PEAK MiB of the client process.
timed() {
  sync
  "$TIME" -f '%e %M' -o "$WORK/time.out" "$@" >"$WORK/client.out" 2>&1 ||
    fail "$1 failed: $(tail -5 "$WORK/client.out")"
  read -r WALL PEAK_KIB <"$WORK/time.out"
  PEAK=$(awk -v k="$PEAK_KIB" 'BEGIN { printf "%.1f", k / 1024 }')
}

echo "== generating content"
SRC=$WORK/src
"$GEN" "$SRC" "$MIB" "$SMALL"
FILE=Data/archive.pak
old_of() { if [ "$1" = 4 ]; then echo "$SRC/old4"; else echo "$SRC/old"; fi; }
echo "archive: $(stat -c %s "$SRC/old/$FILE") bytes, $(zstd -q -"$LEVEL" -T2 -c "$SRC/old/$FILE" | wc -c)" \
  "at zstd -$LEVEL; small files: $SMALL, $(tree_bytes "$SRC/old4") bytes, $(wc -l <"$SRC/changed4.txt") changed"

echo "== starting nginx and the rsync daemon"
WWW=$WORK/www
CONF=$WORK/nginx
LOG=$CONF/access.log
mkdir -p "$CONF" "$WWW"
accepts() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() { local p=$1; while accepts "$p"; do p=$((p + 1)); done; echo "$p"; }
PORT=$(free_port 18480)
cat >"$CONF/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $CONF/nginx.pid;
error_log $CONF/error.log warn;
events { worker_connections 256; }
http {
  log_format bench '\$body_bytes_sent \$status \$request_uri';
  access_log $LOG bench;
  sendfile on;
  keepalive_requests 1000000;
  client_body_temp_path $CONF/client_body;
  proxy_temp_path $CONF/proxy;
  fastcgi_temp_path $CONF/fastcgi;
  uwsgi_temp_path $CONF/uwsgi;
  scgi_temp_path $CONF/scgi;
  server {
    listen 127.0.0.1:$PORT;
    root $WWW;
  }
}
EOF
: >"$LOG"
"$NGINX" -e "$CONF/error.log" -p "$CONF" -c "$CONF/nginx.conf" &
PIDS+=($!)
for _ in $(seq 100); do accepts "$PORT" && break; sleep 0.1; done
accepts "$PORT" || fail "nginx did not start: $(cat "$CONF/error.log")"
URL=http://127.0.0.1:$PORT

RSYNC_PORT=$(free_port $((PORT + 1)))
{
  echo "use chroot = no"
  echo "uid = $(id -un)"
  echo "gid = $(id -gn)"
  echo "pid file = $WORK/rsyncd.pid"
  for c in 1 2 3 4 5; do printf '[c%s]\n  path = %s\n  read only = yes\n' "$c" "$SRC/new$c"; done
} >"$WORK/rsyncd.conf"
rsync --daemon --no-detach --address=127.0.0.1 --port="$RSYNC_PORT" --config="$WORK/rsyncd.conf" \
  --log-file="$WORK/rsyncd.log" &
PIDS+=($!)
for _ in $(seq 100); do accepts "$RSYNC_PORT" && break; sleep 0.1; done
accepts "$RSYNC_PORT" || fail "the rsync daemon did not start: $(cat "$WORK/rsyncd.log")"
echo "nginx $URL, rsync daemon rsync://127.0.0.1:$RSYNC_PORT"

# Bytes and requests nginx served since a mark (a line count of its log). A request for a
# marker is made and waited for first, so every earlier request has been logged.
log_mark() { wc -l <"$LOG"; }
served_since() {
  local marker
  marker=mark-$(date +%s%N)
  curl -s -o /dev/null "$URL/$marker"
  for _ in $(seq 200); do grep -q " /$marker\$" "$LOG" && break; sleep 0.05; done
  grep -q " /$marker\$" "$LOG" || fail "nginx did not log its marker"
  tail -n +$(($1 + 1)) "$LOG" | awk '$3 !~ /^\/mark-/ { b += $1; n++ } END { printf "%.0f %d\n", b, n }'
}
# The paths requested since a mark, one a line.
requested_since() { tail -n +$(($1 + 1)) "$LOG" | awk '$3 !~ /^\/mark-/ { print $3 }'; }

ROWS=$WORK/rows
FORMAT='%-4s | %-11s | %13s | %8s | %8s | %8s | %9s | %13s | %s\n'
row() {  # case, tool, bytes fetched, requests, wall s, peak MiB, publish s, tree bytes, note
  printf "$FORMAT" "$@" | tee -a "$ROWS"
}

echo "== publishing"
mkdir -p "$WORK/keys"
KEY=$("$PUBLISH" keygen "$WORK/keys/release.key" "$WORK/keys/release.pub")
publish() {  # source folder, content tree, version
  "$PUBLISH" release "$1" "$2" --version "$3" --parts 0 --exe "$4" \
    --sign "$WORK/keys/release.key" >/dev/null 2>"$WORK/publish.log" ||
    fail "zor-publish $1: $(tail -3 "$WORK/publish.log")"
}
exe_of() { if [ "$1" = 4 ]; then echo d000/f00000.dat; else echo "$FILE"; fi; }
t=$(now); publish "$SRC/old" "$WWW/ours/old" 1 "$FILE"; echo "ours: old archive release in $(since "$t") s"
t=$(now); publish "$SRC/old4" "$WWW/ours/old4" 1 "$(exe_of 4)"; echo "ours: old small files in $(since "$t") s"

declare -A PUB_S PUB_B
for c in 1 2 3 4 5; do
  base=old; [ "$c" = 4 ] && base=old4
  # The new release goes into a copy of the old tree: what it adds is the tree's growth.
  cp -al "$WWW/ours/$base" "$WWW/ours/c$c"
  before=$(tree_bytes "$WWW/ours/c$c")
  t=$(now)
  publish "$SRC/new$c" "$WWW/ours/c$c" 2 "$(exe_of "$c")"
  PUB_S[ours$c]=$(since "$t")
  PUB_B[ours$c]=$(( $(tree_bytes "$WWW/ours/c$c") - before ))
done

# zsync: the new file and its control file, made with the file's URL.
for c in 1 2 3 5; do
  mkdir -p "$WWW/zsync/c$c"
  ln "$SRC/new$c/$FILE" "$WWW/zsync/c$c/archive.pak"
  t=$(now)
  zsyncmake -u "$URL/zsync/c$c/archive.pak" -o "$WWW/zsync/c$c/archive.pak.zsync" \
    "$WWW/zsync/c$c/archive.pak" >/dev/null 2>&1 || fail "zsyncmake case $c"
  PUB_S[zsync$c]=$(since "$t")
  PUB_B[zsync$c]=$(( $(stat -c %s "$WWW/zsync/c$c/archive.pak.zsync") + $(stat -c %s "$SRC/new$c/$FILE") ))
done

# casync: the old release's chunks in a store, then the new one's into a copy of it.
casync_make() {  # index, source
  casync make --store="$(dirname "$1")/store" "$1" "$2" >/dev/null 2>"$WORK/casync.log" ||
    fail "casync make $2: $(tail -3 "$WORK/casync.log")"
}
mkdir -p "$WWW/casync/old" "$WWW/casync/old4"
t=$(now); casync_make "$WWW/casync/old/index.caibx" "$SRC/old/$FILE"; echo "casync: old archive in $(since "$t") s"
t=$(now); casync_make "$WWW/casync/old4/index.caidx" "$SRC/old4"; echo "casync: old small files in $(since "$t") s"
for c in 1 2 3 4 5; do
  base=old ext=caibx src=$SRC/new$c/$FILE
  [ "$c" = 4 ] && base=old4 ext=caidx src=$SRC/new4
  mkdir -p "$WWW/casync/c$c"
  cp -al "$WWW/casync/$base/store" "$WWW/casync/c$c/store"
  before=$(tree_bytes "$WWW/casync/c$c")
  t=$(now)
  casync_make "$WWW/casync/c$c/index.$ext" "$src"
  PUB_S[casync$c]=$(since "$t")
  PUB_B[casync$c]=$(( $(tree_bytes "$WWW/casync/c$c") - before ))
done

# The pairwise references: one patch from the old to the new bytes (a tar of each small set).
tar -C "$SRC/old4" --sort=name -cf "$WORK/old4.tar" .
tar -C "$SRC/new4" --sort=name -cf "$WORK/new4.tar" .
declare -A PATCH
for c in 1 2 3 4 5; do
  old=$SRC/old/$FILE new=$SRC/new$c/$FILE
  [ "$c" = 4 ] && old=$WORK/old4.tar new=$WORK/new4.tar
  # zstd refuses a dictionary that is the input itself (the hard link of case 5).
  [ "$old" -ef "$new" ] && cp "$new" "$WORK/same.bin" && new=$WORK/same.bin
  t=$(now)
  zstd -q -f -"$LEVEL" -T2 --long=31 --patch-from="$old" "$new" -o "$WORK/patch.zst" ||
    fail "zstd --patch-from case $c"
  PUB_S[zstd$c]=$(since "$t")
  PATCH[zstd$c]=$(stat -c %s "$WORK/patch.zst")
  window=$(( ($(stat -c %s "$old") + 1048575) / 1048576 * 1048576 ))
  [ "$window" -gt 1073741824 ] && window=1073741824
  t=$(now)
  xdelta3 -e -f -B "$window" -s "$old" "$new" "$WORK/patch.vcdiff" || fail "xdelta3 case $c"
  PUB_S[xdelta3$c]=$(since "$t")
  PATCH[xdelta3$c]=$(stat -c %s "$WORK/patch.vcdiff")
done
rm -f "$WORK/patch.zst" "$WORK/patch.vcdiff" "$WORK/old4.tar" "$WORK/new4.tar" "$WORK/same.bin"

# The reference of case 4: the changed files compressed one by one at the publisher's level.
CHANGED_ZST=0
while read -r f; do
  CHANGED_ZST=$(( CHANGED_ZST + $(zstd -q -"$LEVEL" -c "$SRC/new4/$f" | wc -c) ))
done <"$SRC/changed4.txt"

echo "== installing the old releases (not timed)"
INST=$WORK/installed
for base in old old4; do
  out=$("$DRIVER" install "$URL/ours/$base" "" "$INST/$base" "$KEY") || fail "install $base: $out"
  same "$SRC/$base" "$INST/$base"
done

# One client run per round; medians of bytes, requests, wall time and peak memory.
declare -A BYTES REQS WALLS PEAKS NOTE
measure() {  # key, then the command of one round (run by the caller's round function)
  local key=$1 b=() n=() w=() p=()
  shift
  for _ in $(seq "$ROUNDS"); do
    "$@"
    b+=("$R_BYTES") n+=("$R_REQS") w+=("$WALL") p+=("$PEAK")
  done
  BYTES[$key]=$(median "${b[@]}") REQS[$key]=$(median "${n[@]}")
  WALLS[$key]=$(median "${w[@]}") PEAKS[$key]=$(median "${p[@]}")
}

GAME=$WORK/game
OUT=$WORK/out
round_ours() {  # case
  local base=old mark out
  [ "$1" = 4 ] && base=old4
  rm -rf "$GAME"
  cp -a "$INST/$base" "$GAME"
  mark=$(log_mark)
  timed "$DRIVER" update "$URL/ours/c$1" "" "$GAME" "$KEY"
  out=$(cat "$WORK/client.out")
  read -r R_BYTES R_REQS < <(served_since "$mark")
  # The launcher counts what its files cost, without the manifest and its signature.
  R_FILE_BYTES=$(tail -n +$((mark + 1)) "$LOG" |
    awk '$3 !~ /^\/mark-/ && $3 !~ /\/manifest\.json(\.sig)?$/ { b += $1 } END { printf "%.0f\n", b }')
  [ "$(field downloaded "$out")" = "$R_FILE_BYTES" ] ||
    fail "case $1: the launcher counted $(field downloaded "$out") bytes, nginx served $R_FILE_BYTES for files"
  same "$SRC/new$1" "$GAME"
  OURS_PATHS=$(requested_since "$mark" | sort -u | tr '\n' ' ')
}
round_zsync() {
  local mark
  rm -rf "$OUT" && mkdir -p "$OUT"
  mark=$(log_mark)
  (cd "$OUT" && timed zsync -q -i "$(old_of "$1")/$FILE" -o "$OUT/archive.pak" \
    "$URL/zsync/c$1/archive.pak.zsync")
  read -r WALL PEAK_KIB <"$WORK/time.out"
  PEAK=$(awk -v k="$PEAK_KIB" 'BEGIN { printf "%.1f", k / 1024 }')
  read -r R_BYTES R_REQS < <(served_since "$mark")
  cmp -s "$OUT/archive.pak" "$SRC/new$1/$FILE" || fail "zsync case $1: wrong file"
}
round_casync() {
  local mark ext=caibx seed=$SRC/old/$FILE target=$OUT/archive.pak expect=$SRC/new$1/$FILE
  [ "$1" = 4 ] && ext=caidx seed=$SRC/old4 target=$OUT/tree expect=$SRC/new4
  rm -rf "$OUT" && mkdir -p "$OUT"
  mark=$(log_mark)
  timed casync extract --store="$URL/casync/c$1/store" --seed="$seed" \
    "$URL/casync/c$1/index.$ext" "$target"
  read -r R_BYTES R_REQS < <(served_since "$mark")
  if [ "$1" = 4 ]; then same "$expect" "$target"; else cmp -s "$target" "$expect" || fail "casync case $1"; fi
}
round_rsync() {
  local base=old
  [ "$1" = 4 ] && base=old4
  rm -rf "$OUT"
  cp -a "$SRC/$base" "$OUT"
  timed rsync -a -c -z --no-whole-file --delete --stats "rsync://127.0.0.1:$RSYNC_PORT/c$1/" "$OUT/"
  R_BYTES=$(sed -n 's/^Total bytes received: \([0-9,]*\).*/\1/p' "$WORK/client.out" | tr -d ,)
  R_REQS=-
  same "$SRC/new$1" "$OUT"
}

echo "== updating ($ROUNDS rounds of each client)"
for c in 1 2 3 4 5; do
  measure "ours$c" round_ours "$c"
  NOTE[ours$c]="files without the manifest: $R_FILE_BYTES bytes"
  [ "$c" = 5 ] && NOTE[ours$c]="requested: $OURS_PATHS"
  [ "$c" = 4 ] || measure "zsync$c" round_zsync "$c"
  measure "casync$c" round_casync "$c"
  measure "rsync$c" round_rsync "$c"
  [ "$c" = 4 ] && CASE4_FILE_BYTES=$R_FILE_BYTES
  [ "$c" = 5 ] && CASE5_PATHS=$OURS_PATHS
done
rm -rf "$GAME" "$OUT"

{
  echo
  printf "$FORMAT" case tool "bytes fetched" requests "wall s" "peak MiB" "publish s" "tree +bytes" note
} | tee "$ROWS"
for c in 1 2 3 4 5; do
  for tool in ours zsync casync rsync; do
    k=$tool$c
    if [ -z "${BYTES[$k]:-}" ]; then
      row "$c" "$tool" - - - - - - "not run: one file per control file"
      continue
    fi
    row "$c" "$tool" "${BYTES[$k]}" "${REQS[$k]}" "${WALLS[$k]}" "${PEAKS[$k]}" "${PUB_S[$k]:--}" \
      "${PUB_B[$k]:--}" "${NOTE[$k]:-}"
  done
  for tool in zstd xdelta3; do
    row "$c" "$tool" "${PATCH[$tool$c]}" - - - "${PUB_S[$tool$c]}" "${PATCH[$tool$c]}" "patch size"
  done
done

# The goals, each beside its figures.
echo
echo "Goals:"
goal() {  # text, then the check
  local text=$1
  shift
  if "$@"; then echo "  pass  $text"; else echo "  FAIL  $text"; fi
}
le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }
lt() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
for c in 1 2 3; do
  ours=${BYTES[ours$c]}
  least=${BYTES[zsync$c]}
  [ "${BYTES[casync$c]}" -lt "$least" ] && least=${BYTES[casync$c]}
  goal "case $c: bytes $ours <= min(zsync, casync) $least" le "$ours" "$least"
  twice=$(( 2 * ${PATCH[zstd$c]} ))
  goal "case $c: bytes $ours <= 2 x zstd --patch-from $twice" le "$ours" "$twice"
  goal "case $c: wall ${WALLS[ours$c]} s < zsync ${WALLS[zsync$c]} s" lt "${WALLS[ours$c]}" "${WALLS[zsync$c]}"
done
for c in 1 2 3 4 5; do
  goal "case $c: peak memory ${PEAKS[ours$c]} MiB <= 64 MiB" le "${PEAKS[ours$c]}" 64
done
goal "case 4: file bytes $CASE4_FILE_BYTES <= the changed files at zstd -$LEVEL $CHANGED_ZST" \
  le "$CASE4_FILE_BYTES" "$CHANGED_ZST"
only_manifest() {
  local p
  for p in $CASE5_PATHS; do
    case $p in */manifest.json | */manifest.json.sig) ;; *) return 1 ;; esac
  done
}
goal "case 5: fetched only the manifest and its signature ($CASE5_PATHS)" only_manifest
