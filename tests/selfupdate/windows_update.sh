#!/usr/bin/env bash
# The Windows self-update under Wine, end to end through the stand-in launcher: a copy of
# selfupdate_stand_in.exe named ZorLauncher.exe updates itself from the development server
# to a build published with zor-publish, swaps its executable, records the version in the
# uninstall entry, restarts the new build with "--updated", and the next start removes
# ZorLauncher.old.exe.
# usage: windows_update.sh <Windows build> <Linux build> [work folder]
set -euo pipefail
source "$(dirname "$0")/../support/lib_wine.sh"
prefix="$win/wine-update"

app="$work/app"
mkdir -p "$app" "$work/build"
cp "$win/tests/selfupdate_stand_in.exe" "$app/ZorLauncher.exe"
# The new build: the same program with bytes of its own after the image.
{ cat "$app/ZorLauncher.exe"; printf '\nbuild %s\n' "$next_version"; } >"$work/build/ZorLauncher.exe"
"$host/tools/publish/zor-publish" launcher "$work/build/ZorLauncher.exe" "$work/content" --version "$next_version" >/dev/null 2>&1
[ -f "$work/content/launcher/latest.json" ] || fail "zor-publish wrote no Windows description"

start_devserver "$host" "$work" "$work/content" --log-content

# The installer's uninstall entry, for this user only.
key=$uninstall_key
wine reg add "$key" /v DisplayVersion /d "$version" /f >/dev/null 2>&1 || fail "cannot make the uninstall entry"

(cd "$app" && wine "$app/ZorLauncher.exe" --update-from "$origin/cdn" "$pin") || fail "the update run failed"
# The new build, started by the update, notes its arguments.
wait_until 15 "the new build did not start (no args.txt)" test -s "$app/args.txt"
[ "$(cat "$app/update.txt")" = "3 " ] || fail "update state: $(cat "$app/update.txt")"
[ "$(tr -d '\r' <"$app/args.txt")" = "--updated" ] || fail "the new build got: $(cat "$app/args.txt")"
cmp -s "$app/ZorLauncher.exe" "$work/build/ZorLauncher.exe" || fail "ZorLauncher.exe is not the new build"
grep -q '^content GET /launcher/latest.json 200$' "$server_log" || fail "the Windows description was not read"
[ "$(grep -cx "content GET /launcher/ZorLauncher-$next_version.exe 200" "$server_log")" = 1 ] ||
  fail "the new build was not downloaded exactly once"
wine reg query "$key" /v DisplayVersion 2>/dev/null | tr -d '\r' | grep -q "REG_SZ[[:space:]]*${next_version//./\\.}$" ||
  fail "DisplayVersion is not $next_version"

# The next start, with every process of the update gone, leaves only the new build.
wine_settle
[ -f "$app/ZorLauncher.old.exe" ] && echo "-- ZorLauncher.old.exe waits for the next start" || echo "-- the --updated start already removed ZorLauncher.old.exe"
rm -f "$app/args.txt"
(cd "$app" && wine "$app/ZorLauncher.exe" next-start) || fail "the next start failed"
names=$(cd "$app" && ls -A | tr '\n' ' ')
[ "$names" = "ZorLauncher.exe args.txt update.txt " ] || fail "beside the launcher: $names"
echo "== Windows self-update passed: $version -> $next_version, restarted with --updated, ZorLauncher.old.exe removed"
