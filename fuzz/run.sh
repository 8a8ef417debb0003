#!/bin/sh
# Builds the libFuzzer targets in their own folder and runs each for FUZZ_SECONDS.
# New inputs go to the build folder's corpus; fuzz/corpus/ holds the seeds.
set -eu
cd "$(dirname "$0")/.."
BUILD=${FUZZ_BUILD:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-60}
JOBS=${JOBS:-2}
GENERATOR=""
command -v ninja >/dev/null 2>&1 && GENERATOR="-G Ninja"

CC=clang CXX=clang++ cmake -S . -B "$BUILD" $GENERATOR -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZOR_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
cmake --build "$BUILD" -j "$JOBS" --target zor_fuzz_targets

for target in fuzz_extract_part fuzz_manifest fuzz_json_stream fuzz_signature; do
  [ -x "$BUILD/fuzz/$target" ] || continue
  corpus="$BUILD/corpus/$target"
  mkdir -p "$corpus"
  seeds="fuzz/corpus/$target"
  [ -d "$seeds" ] || seeds=""
  echo "== $target for ${SECONDS_EACH}s"
  "$BUILD/fuzz/$target" "$corpus" $seeds -max_total_time="$SECONDS_EACH" -max_len=65536 \
    -rss_limit_mb=2048 -artifact_prefix="$BUILD/$target-" -print_final_stats=1
done
