#!/bin/sh
# Extraction benchmark: about 1 GiB of game-like content packed at the publisher's default
# level, unpacked by extractPart (decompress + SHA-256 + write) and, as the baseline, by
# "zstd -dc part.tar.zst | tar -x" (decompress + write, no hashing) on the same content.
# Usage: bench/run_extract.sh [build folder] [work folder] [MiB] [rounds]
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build-bench}
WORK=${2:-$BUILD/bench-extract}
MIB=${3:-1024}
ROUNDS=${4:-3}

[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$BUILD" -j 2 --target bench_extract bench_gen_content zor-publish

rm -rf "$WORK"
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT

echo "generating ${MIB} MiB of content"
"$BUILD/bench/bench_gen_content" "$WORK/game" "$MIB"
echo "packing at the publisher's default level"
"$BUILD/tools/publish/zor-publish" release "$WORK/game" "$WORK/release" --parts 1 >/dev/null 2>"$WORK/publish.log"
PART=$(ls "$WORK"/release/packs/*/part-1.zst)
LEVEL=$(sed -n 's/.*kDefaultLevel = \([0-9]*\);.*/\1/p' tools/publish/release.h)
tar -C "$WORK/game" -cf - . | zstd -q -"$LEVEL" -T2 -o "$WORK/part.tar.zst"
RAW=$(du -sb "$WORK/game" | cut -f1)
rm -rf "$WORK/game" "$WORK/release/objects"
echo "part: $(stat -c %s "$PART") bytes; tar.zst: $(stat -c %s "$WORK/part.tar.zst") bytes; content: $RAW bytes"

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
less() { awk "BEGIN { exit !($1 < $2) }"; }
best_ours=""
best_base=""
for round in $(seq 1 "$ROUNDS"); do
  rm -rf "$WORK/out"; sync
  line=$("$BUILD/bench/bench_extract" "$PART" "$WORK/out")
  ours=$(echo "$line" | cut -d' ' -f1)
  rss=$(echo "$line" | cut -d' ' -f3)

  rm -rf "$WORK/out"; mkdir -p "$WORK/out"; sync
  t0=$(now)
  zstd -q -dc "$WORK/part.tar.zst" | tar -x -C "$WORK/out"
  t1=$(now)
  base=$(calc "$t1 - $t0")
  echo "round $round: extractPart $ours s ($(calc "$RAW / $ours / 1e6") MB/s, peak RSS $rss KiB);" \
    "zstd | tar $base s ($(calc "$RAW / $base / 1e6") MB/s)"
  echo "$ours" >> "$WORK/ours.txt"
  echo "$base" >> "$WORK/base.txt"
  if [ -z "$best_ours" ] || less "$ours" "$best_ours"; then best_ours=$ours; fi
  if [ -z "$best_base" ] || less "$base" "$best_base"; then best_base=$base; fi
done
rm -rf "$WORK/out"
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
med_ours=$(median "$WORK/ours.txt")
med_base=$(median "$WORK/base.txt")
echo "median: extractPart $(calc "$RAW / $med_ours / 1e6") MB/s, zstd | tar $(calc "$RAW / $med_base / 1e6") MB/s," \
  "ratio $(calc "$med_base / $med_ours")"
echo "best: extractPart $(calc "$RAW / $best_ours / 1e6") MB/s, zstd | tar $(calc "$RAW / $best_base / 1e6") MB/s," \
  "ratio $(calc "$best_base / $best_ours") (goal 0.75 or better)"
