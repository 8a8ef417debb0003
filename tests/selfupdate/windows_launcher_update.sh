#!/usr/bin/env bash
# The real ZorLauncher.exe, trusting a release key, updates itself under Wine on a virtual X
# display. A newer build whose description nobody signed is not downloaded. Signed, it is: the
# launcher downloads it, swaps its own executable, records the version in the uninstall entry,
# starts the new build with "--updated" and closes; the new build takes over the window, shows
# its version and has removed ZorLauncher.old.exe. The screenshot stays in the work folder.
# usage: windows_launcher_update.sh <Windows build> <Linux build> [work folder]
set -euo pipefail
source "$(dirname "$0")/../support/windows_round_common.sh"
prefix="$win/wine-launcher-update"
need_display_tools

devserver_pid="" xvfb_pid=""
cleanup() {
  WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true
  for pid in $devserver_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
start_display 1280 800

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
start_devserver "$work/content" --log-content
cp "$win/ZorLauncher.exe" "$app/"
# This launcher trusts only what the release key signed.
write_launcher_json "$app" "$release_key"

wine() { "$top/scripts/wine-run.sh" "$prefix" - "$@"; }
# The installer's uninstall entry, for this user only.
key=$uninstall_key
wine reg add "$key" /v DisplayVersion /d "$version" /f >/dev/null 2>&1 || fail "cannot make the uninstall entry"

echo "== a description nobody signed: no download, no swap, the launcher keeps running"
publish_next
wine "$app/ZorLauncher.exe" >"$work/launcher.out" 2>&1 &
first=$!
refused=""
for _ in $(seq 1 600); do
  grep -q '^content GET /launcher/latest.json.sig 404$' "$work/server.out" && { refused=yes; break; }
  sleep 0.1
done
[ -n "$refused" ] || fail "the launcher did not ask for the description's signature"
sleep 3   # time enough to start a download it must not start
kill -0 "$first" 2>/dev/null || fail "the launcher ended after a description it refused"
if grep -q '^content GET /launcher/ZorLauncher-' "$work/server.out"; then fail "the unsigned build was downloaded"; fi
cmp -s "$app/ZorLauncher.exe" "$win/ZorLauncher.exe" || fail "ZorLauncher.exe changed"
[ "$(ls -A "$app" | tr '\n' ' ')" = "ZorLauncher.exe launcher.json " ] || fail "beside the launcher: $(ls -A "$app" | tr '\n' ' ')"
WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true
wait "$first" 2>/dev/null || true
: >"$work/server.out"

echo "== the signed $next_version: the launcher swaps itself and restarts"
publish_next --sign "$work/keys/release.key"
wine "$app/ZorLauncher.exe" >"$work/launcher.out" 2>&1 &
first=$!
rc=""
for _ in $(seq 1 1200); do
  if ! kill -0 "$first" 2>/dev/null; then rc=0; wait "$first" || rc=$?; break; fi
  sleep 0.1
done
[ -n "$rc" ] || fail "the first launcher did not close after its update"
[ "$rc" -eq 0 ] || fail "the first launcher ended with $rc"
cmp -s "$app/ZorLauncher.exe" "$next" || fail "ZorLauncher.exe is not the new build"
wine reg query "$key" /v DisplayVersion 2>/dev/null | tr -d '\r' | grep -q "REG_SZ[[:space:]]*${next_version//./\\.}$" ||
  fail "DisplayVersion is not $next_version"

# The window now open belongs to the new build, started with "--updated" from the launcher's
# place (Wine shows a program's Windows command line as its process's arguments).
window=""
for _ in $(seq 1 300); do
  window=$(xdotool search --onlyvisible --name '^Zorvane KL$' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || fail "no window after the restart"
pid=$(xdotool getwindowpid "$window")
args=$(tr '\0' ' ' <"/proc/$pid/cmdline")
echo "-- the window's process: $args"
case "$args" in *ZorLauncher.exe*--updated*) ;; *) fail "the window's process is not the launcher started with --updated" ;; esac
gone=""
for _ in $(seq 1 100); do
  [ ! -e "$app/ZorLauncher.old.exe" ] && [ ! -e "$app/ZorLauncher.new.exe" ] && { gone=yes; break; }
  sleep 0.1
done
[ -n "$gone" ] || fail "beside the launcher: $(ls -A "$app" | tr '\n' ' ')"

read -r width height x y < <(window_geometry "$window")
found=""
for _ in $(seq 1 30); do
  xwd -root -silent -out "$work/shot.xwd" &&
    convert "$work/shot.xwd" -crop "${width}x$height+$x+$y" +repage "$work/updated.png" &&
    convert "$work/updated.png" -crop 300x38+0+0 +repage -resize 300% -colorspace Gray -negate "$work/title.png" &&
    tesseract "$work/title.png" "$work/title" >/dev/null 2>&1 &&
    grep -qF "$next_version" "$work/title.txt" && { found=yes; break; }
  sleep 1
done
echo "-- the title bar reads: $(tr -s '\n' ' ' <"$work/title.txt")"
[ -n "$found" ] || fail "the title bar does not show the new version (updated.png)"

# Each start asked for the description; only the first downloaded the build.
descriptions=$(grep -c '^content GET /launcher/latest.json 200$' "$work/server.out" || true)
downloads=$(grep -cx "content GET /launcher/ZorLauncher-$next_version.exe 200" "$work/server.out" || true)
[ "$downloads" -eq 1 ] || fail "the new build was downloaded $downloads times"
grep -q '^content GET /launcher/latest.json.sig 200$' "$work/server.out" || fail "the description's signature was not read"
for _ in $(seq 1 100); do
  [ "$descriptions" -ge 2 ] && break
  sleep 0.1
  descriptions=$(grep -c '^content GET /launcher/latest.json 200$' "$work/server.out" || true)
done
[ "$descriptions" -eq 2 ] || fail "the description was read $descriptions times, not 2"
echo "== Windows launcher self-update passed: $version -> $next_version, restarted with --updated, ZorLauncher.old.exe removed"
