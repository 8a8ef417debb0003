#!/usr/bin/env bash
# The Windows launcher's self-test round under Wine, against the real development server:
# a first installation from packed parts into a game folder whose name has Cyrillic letters
# and a blank, the game started with its one-time token, then an update file by file.
# usage: windows_round.sh <Windows build> <Linux build> [work folder]
# Prints the self-test logs; exits 0 only when every check passed.
set -euo pipefail
source "$(dirname "$0")/../support/lib_wine.sh"
export LC_ALL=C.UTF-8   # the names below are UTF-8
prefix="$win/wine-round"

game="$work/game"             # the maker's folder, published as releases
installed="$work/Игры Zor/Hollowpeak"   # the player's folder
launcher="$work/launcher"
mkdir -p "$game"/{Data,Maps} "$launcher"
cp "$win/tests/ZorTestGame.exe" "$game/Hollowpeak.exe"
for i in $(seq 1 6); do head -c $((i * 9000)) /dev/urandom >"$game/Data/chunk$i.pak"; done
for i in $(seq 1 5); do seq 1 $((i * 1500)) >"$game/Maps/map$i.txt"; done
head -c $((3 * 1024 * 1024)) /dev/urandom >"$game/Data/world.pak"
echo "settings=default" >"$game/config.ini"

publish() {
  "$host/tools/publish/zor-publish" release "$game" "$work/content" --version "$1" \
    --exe Hollowpeak.exe --args '--token {token} --login "{login}"' --presence-only config.ini \
    --parts 2 >/dev/null 2>&1
}
publish 1.0.0

start_devserver "$host" "$work" "$work/content" --log-content --user demo:demo-password

cp "$win/ZorLauncher.exe" "$launcher/"
write_launcher_json "$launcher"

# A prefix of the round's own, made once; its AppData holds nothing but this round's session.
rm -rf "$prefix"/drive_c/users/*/AppData/Roaming/Zorvane
selftest() {
  local rc=0
  ZOR_TEST_GAMEDIR="$(winpath "$installed")" ZOR_TEST_LOGIN=demo ZOR_TEST_PASSWORD=demo-password \
    wine "$launcher/ZorLauncher.exe" --selftest "$@" || rc=$?
  [ -f "$launcher/selftest.log" ] || fail "no selftest.log"
  tr -d '\r' <"$launcher/selftest.log"
  # Every line ends in CR LF.
  if LC_ALL=C grep -q $'[^\r]$' "$launcher/selftest.log"; then fail "a line of selftest.log ends without CR LF"; fi
  grep -q '^SELFTEST OK' "$launcher/selftest.log" || fail "the self-test did not pass"
  [ "$rc" -eq 0 ] || fail "exit code $rc"
}

record="$installed/probe-run.txt"
# The game, started by the self-test, notes how it was started.
wait_for_game() { wait_until 10 "the game did not start" test -s "$record"; }

echo "== first installation from packed parts, the game started, the sign-in remembered"
selftest --install --launch --remember
wait_for_game
grep -q '^content GET /packs/.* 20[06]$' "$server_log" || fail "no packed part was fetched"
if grep -q '^content GET /objects/' "$server_log"; then fail "the first installation fetched single files"; fi
mapfile -d '' -t ran <"$record"
echo "-- the game ran in ${ran[0]} with ${ran[*]:1:1} <${#ran[2]} chars> ${ran[*]:3}"
[ "${ran[0]}" = "$(winpath "$installed")" ] || fail "the game ran in ${ran[0]}"
[ "${#ran[@]}" -eq 5 ] && [ "${ran[1]}" = "--token" ] && [ -n "${ran[2]}" ] &&
  [ "${ran[3]}" = "--login" ] && [ "${ran[4]}" = "demo" ] || fail "the game's arguments: ${ran[*]}"
grep -q "^launch: started Hollowpeak.exe" "$launcher/selftest.log" || fail "no launch line"
if grep -q -- "${ran[2]}" "$launcher/selftest.log"; then fail "the token is in the log"; fi

# The remembered session is a DPAPI blob: version 1 and the system's provider GUID on Windows;
# Wine writes its own mark ("Wine Crypt32 ok") in that place. Nothing in it is readable.
session=$(find "$prefix/drive_c/users" -path '*/AppData/Roaming/Zorvane/KL Launcher/session.bin' | head -n 1)
[ -n "$session" ] || fail "no session.bin in the Roaming AppData folder"
case "$(head -c 20 "$session" | od -An -tx1 | tr -d ' \n')" in
  01000000d08c9ddf0115d1118c7a00c04fc297eb) ;;
  0100000057696e652043727970743332206f6b00) ;;
  *) fail "session.bin is not a DPAPI blob" ;;
esac
if strings -n 8 "$session" | grep -v -x 'Wine Crypt32 ok' | grep -q .; then
  fail "session.bin holds readable text"
fi

echo "== release 1.1.0: changed, added and removed files, three blocks of world.pak, updated file by file"
head -c 50000 /dev/urandom >"$game/Data/chunk3.pak"
for block in 32 96 160; do   # 16 KiB each, at 0.5, 1.5 and 2.5 MiB
  head -c 16384 /dev/urandom |
    dd of="$game/Data/world.pak" bs=16384 seek=$block conv=notrunc status=none
done
echo "new quest" >"$game/Maps/map6.txt"
rm "$game/Maps/map2.txt" "$game/Data/chunk5.pak"
publish 1.1.0
rm -f "$record"
: >"$server_log"
selftest --install --launch
wait_for_game
grep -q '^patcher: ready, manifest 1.1.0' "$launcher/selftest.log" || fail "not updated to 1.1.0"
grep -q '^removed: Maps/map2.txt' "$launcher/selftest.log" || fail "map2.txt not reported removed"
grep -q '^content GET /objects/.* 200$' "$server_log" || fail "no single file was fetched"
grep -q '^content GET /objects/.*\.zst 206$' "$server_log" || fail "no chunk frames were fetched by ranges"
grep -q '^patcher: ready, manifest 1.1.0.*, downloaded [0-9.]* КБ' "$launcher/selftest.log" ||
  fail "the update of three blocks of world.pak did not cost kilobytes"
if grep -q '^content GET /packs/' "$server_log"; then fail "the update fetched packed parts"; fi
diff -r --exclude=probe-run.txt --exclude=.zor "$game" "$installed" >/dev/null || fail "the game folder differs from the release"
[ ! -f "$session" ] || fail "the session outlived a self-test without --remember"
echo "== Windows self-test round passed"
