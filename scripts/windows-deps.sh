#!/usr/bin/env bash
# The Windows build's third-party code, from Debian only, built once into $1 (default
# build-win/third_party) and reused: zstd from the libzstd source package, Dear ImGui 1.86
# from the imgui source package (unpacked; the build compiles it with the backends that
# libimgui-dev ships among its examples), googletest from /usr/src/googletest, and
# nlohmann-json's headers. (The Wine prefixes are made by scripts/wine-run.sh.)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
out=${1:-$root/build-win/third_party}
mkdir -p "$out"
out=$(cd "$out" && pwd)
prefix="$out/prefix"
jobs=${JOBS:-$(nproc)}
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
generator=""
command -v ninja >/dev/null 2>&1 && generator="-G Ninja"

"$here/install-deps.sh" "$here/packages-windows.txt"

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

# Source packages need a deb-src entry; it is there only for the fetch.
fetch_sources() {
  local list=/etc/apt/sources.list.d/zor-windows-src.sources
  $sudo tee "$list" >/dev/null <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  trap '$sudo rm -f "$list"; $sudo apt-get update -qq || true' RETURN
  $sudo apt-get update -qq
  (cd "$out/download" && apt-get source -qq --download-only "$@")
}

if [ ! -f "$out/download/.done" ]; then
  mkdir -p "$out/download"
  fetch_sources libzstd imgui
  touch "$out/download/.done"
fi

unpack() {  # unpack <glob of the orig tarball> <folder>
  local tarball
  tarball=$(ls "$out"/download/$1 | head -n 1)
  rm -rf "$out/src/$2" && mkdir -p "$out/src/$2"
  tar -xf "$tarball" -C "$out/src/$2" --strip-components=1
}

if [ ! -f "$prefix/lib/libzstd.a" ]; then
  unpack 'libzstd_*.orig.tar.xz' zstd
  cmake -S "$out/src/zstd/build/cmake" -B "$out/build/zstd" $generator \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF \
    -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF >/dev/null
  cmake --build "$out/build/zstd" -j "$jobs" --target install >/dev/null
fi

if [ ! -f "$out/src/imgui/imgui.cpp" ]; then
  unpack 'imgui_*.orig.tar.xz' imgui
fi

if [ ! -f "$prefix/lib/libgtest.a" ]; then
  cmake -S /usr/src/googletest -B "$out/build/googletest" $generator \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=ON -Dgtest_force_shared_crt=OFF >/dev/null
  cmake --build "$out/build/googletest" -j "$jobs" --target install >/dev/null
fi

if [ ! -f "$prefix/include/nlohmann/json.hpp" ]; then
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  cp -r /usr/include/nlohmann "$prefix/include/"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
fi
echo "third-party code for Windows in $out"
