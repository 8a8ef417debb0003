#!/usr/bin/env bash
# ZorLauncher.exe under Wine with a release key in launcher.json, against the development
# server: a signed release installs from packed parts and updates file by file; a manifest
# whose signature does not match is refused with nothing fetched and nothing changed.
# usage: windows_signed_round.sh <Windows build> <Linux build> [work folder]
set -euo pipefail
source "$(dirname "$0")/../support/lib_wine.sh"
export LC_ALL=C.UTF-8
prefix="$win/wine-signed"
publisher="$host/tools/publish/zor-publish"

game="$work/game" installed="$work/Игры Zor/Hollowpeak" launcher="$work/launcher"
mkdir -p "$game/Data" "$launcher" "$work/keys"
echo "stands in for the game" >"$game/Hollowpeak.exe"
for i in $(seq 1 5); do head -c $((i * 9000)) /dev/urandom >"$game/Data/chunk$i.pak"; done
head -c $((2 * 1024 * 1024)) /dev/urandom >"$game/Data/world.pak"

release_key=$("$publisher" keygen "$work/keys/release.key" "$work/keys/release.pub")
"$publisher" keygen "$work/keys/other.key" "$work/keys/other.pub" >/dev/null
publish() {
  "$publisher" release "$game" "$work/content" --version "$1" --parts 2 --sign "$work/keys/release.key" >/dev/null 2>&1
}
publish 1.0.0
start_devserver "$host" "$work" "$work/content" --log-content --user demo:demo-password
cp "$win/ZorLauncher.exe" "$launcher/"
write_launcher_json "$launcher" "$release_key"

# selftest <expected exit code>: one run without a sign-in's launch, its log printed.
selftest() {
  local rc=0
  : >"$server_log"
  ZOR_TEST_GAMEDIR="$(winpath "$installed")" ZOR_TEST_LOGIN=demo ZOR_TEST_PASSWORD=demo-password \
    wine "$launcher/ZorLauncher.exe" --selftest --install || rc=$?
  [ -f "$launcher/selftest.log" ] || fail "no selftest.log"
  tr -d '\r' <"$launcher/selftest.log"
  [ "$rc" -eq "$1" ] || fail "exit code $rc, not $1"
}
state() { (cd "$installed" && find . -type f -exec sha256sum {} + | sort); }

echo "== a signed release: first installation from packed parts"
selftest 0
tr -d '\r' <"$launcher/selftest.log" | grep -q '^api .* | key [0-9a-f]\{12\}\.\.\.$' || fail "no key in the first line"
grep -q '^patcher: ready, manifest 1.0.0' "$launcher/selftest.log" || fail "not installed"
grep -q '^content GET /manifest.json.sig 200$' "$server_log" || fail "the signature was not fetched"
grep -q '^content GET /packs/.* 20[06]$' "$server_log" || fail "no packed part was fetched"

echo "== a signed update, file by file"
head -c 40000 /dev/urandom >"$game/Data/chunk2.pak"
publish 1.1.0
selftest 0
grep -q '^patcher: ready, manifest 1.1.0' "$launcher/selftest.log" || fail "not updated"
grep -q '^content GET /objects/.* 200$' "$server_log" || fail "no single file was fetched"
diff -r --exclude=.zor "$game" "$installed" >/dev/null || fail "the game folder differs from the release"

head -c 30000 /dev/urandom >"$game/Data/chunk4.pak"
publish 1.2.0
signed=$(cat "$work/content/manifest.json")
printf '{"version":"9.9.9","sha256":"%064d","file":"x.exe","size":1}' 0 >"$work/description.json"
openssl dgst -sha256 -sign "$work/keys/release.key" -out "$work/description.json.sig" "$work/description.json"
before=$(state)
refused() {
  echo "== refused: $1"
  selftest 1
  grep -q "^patcher: FAIL $2, " "$launcher/selftest.log" || fail "not refused with: $2"
  if grep -q '^content GET /\(objects\|packs\)/' "$server_log"; then fail "files were fetched"; fi
  [ "$(state)" = "$before" ] || fail "the game folder changed"
  printf '%s' "$signed" >"$work/content/manifest.json"
  "$publisher" release "$game" "$work/content" --version 1.2.0 --parts 2 --sign "$work/keys/release.key" >/dev/null 2>&1
}
sed -i 's/"version":"1.2.0"/"version":"1.2.1"/' "$work/content/manifest.json"
refused "a byte changed after signing" "подпись обновления не совпадает"
openssl dgst -sha256 -sign "$work/keys/other.key" -out "$work/content/manifest.json.sig" "$work/content/manifest.json"
refused "signed with another key" "подпись обновления не совпадает"
rm "$work/content/manifest.json.sig"
refused "no signature" "подпись обновления не найдена"
cp "$work/description.json.sig" "$work/content/manifest.json.sig"
refused "a launcher description's signature" "подпись обновления не совпадает"

echo "== the signed 1.2.0 still installs"
selftest 0
grep -q '^patcher: ready, manifest 1.2.0' "$launcher/selftest.log" || fail "not updated to 1.2.0"
echo "== Windows signed round passed"
