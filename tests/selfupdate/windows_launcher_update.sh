#!/usr/bin/env bash
# The real ZorLauncher.exe, trusting a release key, updates itself under Wine on a virtual X
# display. A newer build whose description nobody signed is not downloaded. Signed, it is: the
# launcher downloads it, swaps its own executable, records the version in the uninstall entry,
# starts the new build with "--updated" and closes; the new build takes over the window, shows
# its version and has removed ZorLauncher.old.exe. The screenshot stays in the work folder.
# usage: windows_launcher_update.sh <Windows build> <Linux build> [work folder]
set -euo pipefail
source "$(dirname "$0")/../support/lib_wine.sh"
prefix="$win/wine-launcher-update"
need_display_tools
start_display 1280 800
at_exit wine_stop

next="$win/tests/ZorLauncherNext.exe"
app="$work/app"
publisher="$host/tools/publish/zor-publish"
mkdir -p "$app" "$work/content" "$work/keys"
release_key=$("$publisher" keygen "$work/keys/release.key" "$work/keys/release.pub")
# publish_next [--sign KEY]: the new build and its description on the content server.
publish_next() {
  "$publisher" launcher "$next" "$work/content" --version "$next_version" "$@" >/dev/null 2>&1 ||
    fail "zor-publish could not publish the new build"
}
start_devserver "$host" "$work" "$work/content" --log-content
cp "$win/ZorLauncher.exe" "$app/"
# This launcher trusts only what the release key signed.
write_launcher_json "$app" "$release_key"

# The installer's uninstall entry, for this user only.
key=$uninstall_key
wine reg add "$key" /v DisplayVersion /d "$version" /f >/dev/null 2>&1 || fail "cannot make the uninstall entry"
served() { grep -qx "content GET $1" "$server_log"; }
served_count() { grep -cx "content GET $1" "$server_log" || true; }

echo "== a description nobody signed: no download, no swap, the launcher keeps running"
publish_next
wine "$app/ZorLauncher.exe" >"$work/launcher.out" 2>&1 &
first=$!
wait_until 120 "the launcher did not ask for the description's signature" \
  served '/launcher/latest.json.sig 404'
wait_for_window 60 '^Zorvane KL$' "$first"
running "$first" || fail "the launcher ended after a description it refused"
# Its close button ends it in order, after its threads (the self-update's too) have ended: by
# then it has asked for everything it was going to.
xdotool mousemove $(close_button "$window") click 1
wait_exit 60 "$first" || fail "the launcher did not end after its close button"
[ "$exit_code" -eq 0 ] || fail "the launcher ended with $exit_code after a description it refused"
if grep -q '^content GET /launcher/ZorLauncher-' "$server_log"; then fail "the unsigned build was downloaded"; fi
cmp -s "$app/ZorLauncher.exe" "$win/ZorLauncher.exe" || fail "ZorLauncher.exe changed"
[ "$(ls -A "$app" | tr '\n' ' ')" = "ZorLauncher.exe launcher.json " ] || fail "beside the launcher: $(ls -A "$app" | tr '\n' ' ')"
wine_stop
: >"$server_log"

echo "== the signed $next_version: the launcher swaps itself and restarts"
publish_next --sign "$work/keys/release.key"
wine "$app/ZorLauncher.exe" >"$work/launcher.out" 2>&1 &
first=$!
wait_exit 120 "$first" || fail "the first launcher did not close after its update"
[ "$exit_code" -eq 0 ] || fail "the first launcher ended with $exit_code"
cmp -s "$app/ZorLauncher.exe" "$next" || fail "ZorLauncher.exe is not the new build"
wine reg query "$key" /v DisplayVersion 2>/dev/null | tr -d '\r' | grep -q "REG_SZ[[:space:]]*${next_version//./\\.}$" ||
  fail "DisplayVersion is not $next_version"

# The window now open belongs to the new build, started with "--updated" from the launcher's
# place (Wine shows a program's Windows command line as its process's arguments).
wait_for_window 60 '^Zorvane KL$'
pid=$(xdotool getwindowpid "$window")
args=$(tr '\0' ' ' <"/proc/$pid/cmdline")
echo "-- the window's process: $args"
case "$args" in *ZorLauncher.exe*--updated*) ;; *) fail "the window's process is not the launcher started with --updated" ;; esac
leftovers_gone() { [ ! -e "$app/ZorLauncher.old.exe" ] && [ ! -e "$app/ZorLauncher.new.exe" ]; }
poll 10 leftovers_gone || fail "beside the launcher: $(ls -A "$app" | tr '\n' ' ')"

# The title bar's version, read from the window's left end.
title_shows_version() {
  screenshot "$work/updated.png" "$window" && screenshot "$work/title.png" "$window" 300x38+0+0 &&
    read_text "$work/title.png" 300 negate >"$work/title.txt" && grep -qF "$next_version" "$work/title.txt"
}
poll 30 title_shows_version ||
  fail "the title bar does not show the new version (updated.png): $(cat "$work/title.txt" 2>/dev/null)"
echo "-- the title bar reads: $(tr -s '\n' ' ' <"$work/title.txt")"

# The new build reads the description and its signature, finds itself up to date and downloads
# nothing. Closed, it has asked for all it was going to.
xdotool mousemove $(close_button "$window") click 1
wait_until 60 "the new build did not end after its close button" ended "$pid"
[ "$(served_count '/launcher/latest.json 200')" -eq 2 ] ||
  fail "the description was read $(served_count '/launcher/latest.json 200') times, not 2"
[ "$(served_count '/launcher/latest.json.sig 200')" -eq 2 ] ||
  fail "the description's signature was read $(served_count '/launcher/latest.json.sig 200') times, not 2"
[ "$(served_count "/launcher/ZorLauncher-$next_version.exe 200")" -eq 1 ] ||
  fail "the new build was downloaded $(served_count "/launcher/ZorLauncher-$next_version.exe 200") times"
echo "== Windows launcher self-update passed: $version -> $next_version, restarted with --updated, ZorLauncher.old.exe removed"
