#!/usr/bin/env bash
# The demo: publish a small game, serve it with the development server on loopback, and let
# the launcher's self-test install it, start it, then update it to a second release. The
# releases and the launcher description are signed with a key made for the demo, which the
# demo's launcher.json names, so the launcher checks every manifest it reads.
# Everything lives in demo/ (removed and made anew on every run).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${BUILD:-build}
demo="$top/demo"
source "$top/tests/support/lib.sh"

say() { printf '\n== %s\n' "$*"; }

say "building"
cmake --build "$build" -j "$(nproc)" --target ZorLauncher zor-publish zor-devserver >/dev/null

rm -rf "$demo"
mkdir -p "$demo"/{game,launcher,data,crashes,keys}
game="$demo/game"   # the maker's game folder, published as releases
installed="$demo/installed"   # the player's game folder

say "making a demo game in $game"
mkdir -p "$game"/{Data,Maps,Sound}
for i in $(seq 1 12); do head -c $((i * 7000)) /dev/urandom >"$game/Data/chunk$i.pak"; done
for i in $(seq 1 10); do seq 1 $((i * 2000)) >"$game/Maps/map$i.txt"; done
for i in $(seq 1 8); do head -c $((i * 30000)) /dev/zero >"$game/Sound/sfx$i.wav"; done
head -c $((48 * 1024 * 1024)) /dev/urandom >"$game/Data/world.pak"   # the large one
: >"$game/Data/empty.dat"
echo "settings=default" >"$game/config.ini"
cat >"$game/hollowpeak.sh" <<GAME
#!/bin/sh
# Stands in for the game: notes how it was started.
{ echo "folder: \$(pwd)"; for a in "\$@"; do echo "arg: \$a"; done; } >"$demo/game-ran.txt"
GAME

say "making the release signing key in $demo/keys (the private key never goes to a server)"
release_key=$("$build/tools/publish/zor-publish" keygen "$demo/keys/release.key" "$demo/keys/release.pub")
echo "public key: $release_key"

publish() {
  "$build/tools/publish/zor-publish" release "$game" "$demo/content" --version "$1" \
    --exe hollowpeak.sh --args '--token {token} --login "{login}"' --presence-only config.ini --parts 2 \
    --sign "$demo/keys/release.key"
}
say "publishing release 1.0.0, signed"
publish 1.0.0
# The launcher itself, at its own version: the window checks the signed description and finds
# nothing newer.
launcher_version=$(sed -n 's/^project(ZorvaneKL VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
"$build/tools/publish/zor-publish" launcher "$build/ZorLauncher" "$demo/content" \
  --version "$launcher_version" --sign "$demo/keys/release.key" >/dev/null

say "starting the development server"
# It runs until the demo ends; its log is demo/server.out.
start_devserver "$build" "$demo" "$demo/content" --crash-dir "$demo/crashes" --user demo:demo-password
echo "$origin, key pin $pin"

cp "$build/ZorLauncher" "$demo/launcher/"
write_launcher_json "$demo/launcher" "$release_key"

# selftest [options]: --install --launch unless others are given.
selftest() {
  local rc=0
  [ $# -gt 0 ] || set -- --install --launch
  XDG_DATA_HOME="$demo/data" ZOR_TEST_GAMEDIR="$installed" ZOR_TEST_LOGIN=demo \
    ZOR_TEST_PASSWORD=demo-password "$demo/launcher/ZorLauncher" --selftest "$@" || rc=$?
  tr -d '\r' <"$demo/launcher/selftest.log"
  return $rc
}

say "self-test: first installation from packed parts, then the game start"
rm -f "$demo/game-ran.txt"
rc=0
selftest || rc=$?
[ -f "$demo/game-ran.txt" ] && { echo "-- the game ran:"; cat "$demo/game-ran.txt"; }

say "publishing release 1.1.0 (changed, added and removed files; three 16 KiB blocks of world.pak)"
head -c 50000 /dev/urandom >"$game/Data/chunk3.pak"
# A patch inside the large file rather than a new one: only the chunks around these blocks
# differ from what the player has.
for mib in 5 20 41; do
  head -c 16384 /dev/urandom |
    dd of="$game/Data/world.pak" bs=16384 seek=$((mib * 64)) conv=notrunc status=none
done
echo "new quest" >"$game/Maps/map11.txt"
rm "$game/Maps/map2.txt" "$game/Sound/sfx8.wav"
publish 1.1.0

say "self-test: update file by file, world.pak by its changed chunks"
rm -f "$demo/game-ran.txt"
selftest || rc=$?
[ -f "$demo/game-ran.txt" ] && { echo "-- the game ran:"; cat "$demo/game-ran.txt"; }
grep -q '^patcher: ready, manifest 1.1.0.*, downloaded [0-9.]* КБ' "$demo/launcher/selftest.log" ||
  { echo "-- the update of three blocks of world.pak did not cost kilobytes"; rc=1; }

say "self-test: a manifest changed on the server after signing is refused, nothing changes"
cp "$demo/content/manifest.json" "$demo/manifest.signed"
sed -i 's/"version":"1.1.0"/"version":"6.6.6"/' "$demo/content/manifest.json"
grep -q '"version":"6.6.6"' "$demo/content/manifest.json" || { echo "-- the manifest was not changed"; rc=1; }
before=$(cat "$installed/.zor/version")
if selftest --install; then echo "-- the changed manifest was taken"; rc=1; fi
grep -q 'подпись обновления не совпадает' "$demo/launcher/selftest.log" ||
  { echo "-- the self-test did not fail on the signature"; rc=1; }
[ "$(cat "$installed/.zor/version")" = "$before" ] || { echo "-- the game folder changed"; rc=1; }
mv "$demo/manifest.signed" "$demo/content/manifest.json"

# With Wine, the same round by the Windows launcher (ZorLauncher.exe of build-win).
win_build=${WIN_BUILD:-build-win}
if command -v wine64 >/dev/null 2>&1 || command -v wine >/dev/null 2>&1 || [ -x /usr/lib/wine/wine64 ]; then
  if [ -f "$win_build/CMakeCache.txt" ]; then
    say "the Windows launcher under Wine: the same round"
    cmake --build "$win_build" -j "$(nproc)" --target ZorLauncher ZorTestGame >/dev/null
    tests/selftest/windows_round.sh "$win_build" "$build" "$demo/windows" || rc=$?
  else
    say "Windows round skipped: $win_build is not configured (make windows)"
  fi
fi

if [ "$rc" -eq 0 ]; then say "demo passed"; else say "demo FAILED"; fi

# With a display, the player's view: the launcher window on the same server and folder.
if [ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ] && [ -z "${ZOR_DEMO_NO_WINDOW:-}" ]; then
  say "opening the launcher window (account demo / demo-password); close it to end the demo"
  mkdir -p "$demo/data/Zorvane/KL Launcher"
  printf '{\n  "game_dir": "%s"\n}' "$installed" >"$demo/data/Zorvane/KL Launcher/settings.json"
  XDG_DATA_HOME="$demo/data" "$demo/launcher/ZorLauncher" || true
fi
exit $rc
