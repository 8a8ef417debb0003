#!/usr/bin/env bash
# The Windows launcher window under Wine on a virtual X display, against the real development
# server: the sign-in form is drawn with its Russian texts (read back from a screenshot); the
# player signs in through it, installs the game and starts it with its one-time token; a crash
# log of the game reaches the server once, sanitized, also across a restart; the title strip
# drags the window; a second start brings a minimised launcher back, another hands over to a
# running one and ends with 0, the close button ends the launcher with 0, at 144 DPI the window
# is 1.5 times as large, and without Direct3D a message box says so and the exit code is 1. The
# screenshots stay in the work folder.
# usage: windows_window_smoke.sh <Windows build> <Linux build> [work folder]
set -euo pipefail
source "$(dirname "$0")/../support/windows_round_common.sh"
prefix="$win/wine-window"

need_display_tools
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # Wine's server of this prefix, and anything still running in it.
  WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true
}
trap cleanup EXIT

# Large enough for the window at 144 DPI.
screen_w=1920 screen_h=1200
start_display "$screen_w" "$screen_h"
pids+=("$xvfb_pid")

# A small game whose program is the probe that records how it was started.
mkdir -p "$work/game/Data" "$work/launcher"
cp "$win/tests/ZorTestGame.exe" "$work/game/Hollowpeak.exe"
head -c 300000 /dev/urandom >"$work/game/Data/a.pak"
"$host/tools/publish/zor-publish" release "$work/game" "$work/content" --version 1.0.0 \
  --exe Hollowpeak.exe --args '--token {token} --login "{login}"' >/dev/null 2>&1 ||
  fail "zor-publish could not publish the game"
start_devserver "$work/content" --user demo:demo-password --crash-dir "$work/crashes"
pids+=("$devserver_pid")

cp "$win/ZorLauncher.exe" "$work/launcher/"
write_launcher_json "$work/launcher"
# The prefix is the test's own; its AppData holds no session and no sent-report list from an
# earlier run, and the default game folder is empty.
rm -rf "$prefix"/drive_c/users/*/AppData/Roaming/Zorvane "$prefix/drive_c/Games/zorHollowpeak"
"$top/scripts/wine-run.sh" "$prefix" - cmd /c exit 0   # made, if it is not yet
temp=$(find "$prefix/drive_c/users" -mindepth 2 -maxdepth 2 -name Temp -not -path '*/Public/*' | head -n 1)
[ -d "$temp" ] || fail "no temporary folder in the prefix"
rm -rf "$temp"/CT_TEMP_*

launcher() { "$top/scripts/wine-run.sh" "$prefix" - "$work/launcher/ZorLauncher.exe" "$@"; }
# The display's DPI in the prefix; read by the next program started in it.
set_dpi() {
  "$top/scripts/wine-run.sh" "$prefix" - reg add 'HKCU\Control Panel\Desktop' /v LogPixels \
    /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  WINEPREFIX="$prefix" "$wineserver" -w
}
# Starts the launcher (its output in the named file) and waits for its window.
start_launcher() {
  launcher >"$work/$1" 2>&1 &
  first=$!
  pids+=("$first")
  window=""
  for _ in $(seq 1 600); do
    window=$(xdotool search --onlyvisible --name '^Zorvane KL$' 2>/dev/null | head -n 1) && [ -n "$window" ] && return 0
    kill -0 "$first" 2>/dev/null || { cat "$work/$1" >&2; fail "the launcher ended before its window showed"; }
    sleep 0.2
  done
  fail "no launcher window"
}

# wine_3d on|off: Wine's Direct3D in the prefix, for the next program started in it.
wine_3d() {
  if [ "$1" = off ]; then
    "$top/scripts/wine-run.sh" "$prefix" - reg add 'HKCU\Software\Wine\Direct3D' /v renderer /d no3d /f >/dev/null 2>&1
  else
    "$top/scripts/wine-run.sh" "$prefix" - reg delete 'HKCU\Software\Wine\Direct3D' /v renderer /f >/dev/null 2>&1 || true
  fi
  WINEPREFIX="$prefix" "$wineserver" -w
}

# The prefix is at 96 DPI with Direct3D unless an earlier run stopped in a later part.
wine_3d on
set_dpi 96
start_launcher launcher.out
read -r width height x y < <(window_geometry "$window")
echo "-- window $window: ${width}x$height at $x,$y"
[ "$width" = 1000 ] && [ "$height" = 640 ] || fail "the window is ${width}x$height, not 1000x640"
[ "$x" = $(((screen_w - 1000) / 2)) ] && [ "$y" = $(((screen_h - 640) / 2)) ] || fail "the window is at $x,$y, not centred"

# The window's picture, enlarged for the text recognition; its words in words.txt.
shoot() {
  xwd -root -silent -out "$work/shot.xwd" &&
    convert "$work/shot.xwd" -crop "${width}x$height+$x+$y" +repage "$work/$1.png" &&
    convert "$work/$1.png" -resize 200% -colorspace Gray -negate "$work/ocr.png" &&
    tesseract "$work/ocr.png" "$work/words" -l rus >/dev/null 2>&1
}
found=""
colours=0
for _ in $(seq 1 30); do
  if shoot window; then
    colours=$(convert "$work/window.png" -format %k info:)
    # The sign-in form's light texts on dark: the line under the title, the password field's
    # hint and the note under it (white on orange reads badly once inverted).
    if [ "$colours" -gt 200 ] && grep -q 'вход в аккаунт игры' "$work/words.txt" &&
       grep -q 'пароль' "$work/words.txt" && grep -q 'сохранится на месяц' "$work/words.txt"; then
      found=yes
      break
    fi
  fi
  sleep 1
done
echo "-- recognised in window.png ($colours colours):"
sed '/^[[:space:]]*$/d' "$work/words.txt"
[ -n "$found" ] || fail "the sign-in form's Russian texts are not on the screen (window.png)"
if grep -q '??' "$work/words.txt"; then fail "question marks instead of letters (window.png)"; fi

echo "== the title strip drags the window"
xdotool mousemove $((x + 400)) $((y + 19))
sleep 0.3
xdotool mousedown 1
for step in $(seq 1 10); do xdotool mousemove $((x + 400 + step * 10)) $((y + 19 + step * 5)); sleep 0.05; done
sleep 0.3
xdotool mouseup 1
moved=""
for _ in $(seq 1 20); do
  read -r _ _ new_x new_y < <(window_geometry "$window")
  # Under load the last pointer step may arrive after the release.
  [ "$new_x" -ge $((x + 50)) ] && [ "$new_x" -le $((x + 100)) ] && [ "$new_y" -eq $((y + (new_x - x) / 2)) ] &&
    { moved=yes; break; }
  sleep 0.1
done
[ -n "$moved" ] || fail "the window is at $new_x,$new_y after a drag from $x,$y by 100,50"
x=$new_x y=$new_y

# Points of the window at 96 DPI: the login and password fields, the primary button.
click_at() { xdotool mousemove $((x + $1)) $((y + $2)) click 1; }
wait_until() {  # wait_until <tenths of a second> <what failed> <command...>
  local tries=$1 what=$2
  shift 2
  for _ in $(seq 1 "$tries"); do "$@" && return 0; sleep 0.1; done
  shoot failed || true
  fail "$what (failed.png)"
}
game="$prefix/drive_c/Games/zorHollowpeak"
settings=$(printf '%s' "$prefix"/drive_c/users/*/AppData/Roaming)/Zorvane/"KL Launcher"/settings.json

echo "== sign-in through the form, install, play"
# The install button needs the first check of the empty game folder to have ended.
wait_until 300 "the first check of the game folder did not end" test -f "$game/.zor/index.json"
# A frame or two between the steps, as a player's hand gives: letters typed together with the
# next click would go to the field the click moves to.
click_at 210 193
sleep 0.5
xdotool type --delay 40 demo
sleep 0.5
click_at 210 233
sleep 0.5
xdotool type --delay 40 demo-password
sleep 0.5
xdotool key Return
wait_until 300 "the sign-in did not complete" grep -qs '"demo"' "$settings"
click_at 863 590
installed() { [ "$(cat "$game/.zor/version" 2>/dev/null)" = 1.0.0 ]; }
wait_until 600 "the game was not installed" installed
cmp -s "$game/Data/a.pak" "$work/game/Data/a.pak" || fail "Data/a.pak differs from the release"
shoot installed || fail "no screenshot of the main panel"
grep -q 'игра готова, версия 1.0.0' "$work/words.txt" || fail "the main panel does not say the game is ready (installed.png)"
click_at 863 590
wait_until 300 "the game did not start" test -s "$game/probe-run.txt"
mapfile -d '' -t ran <"$game/probe-run.txt"
token=$(awk '$1 == "play-token" && $2 == "demo" {print $3}' "$work/server.out" | tail -n 1)
echo "-- the game ran in ${ran[0]} with ${ran[1]} <${#ran[2]} chars> ${ran[*]:3}"
[ "${ran[0]}" = 'C:\Games\zorHollowpeak' ] || fail "the game ran in ${ran[0]}"
[ "${#ran[@]}" -eq 5 ] && [ "${ran[1]}" = --token ] && [ "${ran[3]}" = --login ] && [ "${ran[4]}" = demo ] ||
  fail "the game's arguments: ${ran[*]}"
[ -n "$token" ] && [ "${ran[2]}" = "$token" ] || fail "the game did not get the token the server issued"

echo "== a crash log of the game is reported once, without personal data"
# crash_log <folder suffix> <marker>: the game's crash handler leaves its log.
crash_log() {
  mkdir -p "$temp/CT_TEMP_$1"
  printf '%s\r\n' "Crash $2" 'Main Module Path: C:\GAMES\zorHollowpeak\Hollowpeak.exe' \
    'Computer Name: PLAYER-PC' 'Module: C:\Users\Anna\AppData\x.dll' 'Process List' 'secret.exe' \
    >"$temp/CT_TEMP_$1/detaillog.log"
}
reports() { grep -c "^crash .* demo ${version//./\\.}\$" "$work/server.out" || true; }
reported() { [ "$(reports)" -ge "$1" ]; }
crash_log A1 first
wait_until 300 "the crash log was not reported" reported 1
report=$(tr -d '\r' <"$work/crashes/crash-0001.txt")
printf '%s\n' "$report" | sed 's/^/   | /'
[ "$report" = $'Crash first\nMain Module Path: C:\\GAMES\\zorHollowpeak\\Hollowpeak.exe\nComputer Name: (removed)\nModule: C:\\Users\\*\\AppData\\x.dll\n\n(process list and environment removed)' ] ||
  fail "the report was not sanitized as expected"

# The title bar's buttons are 46 px wide at its right end, the bar 38 px high; the close
# button turns red under the pointer while frames are drawn.
close_x=$((x + width - 23)) close_y=$((y + 19))
close_red() {
  xwd -root -silent -out "$work/shot.xwd" &&
    [ "$(convert "$work/shot.xwd" -format "%[pixel:p{$((close_x + 15)),$((y + 5))}]" info:)" = "srgb(196,43,28)" ]
}
second_start() {
  local rc=0
  timeout 60 "$top/scripts/wine-run.sh" "$prefix" - "$work/launcher/ZorLauncher.exe" >>"$work/second.out" 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || fail "the second start ended with $rc"
  kill -0 "$first" 2>/dev/null || fail "the first launcher ended with the second start"
  [ "$(xdotool search --onlyvisible --name '^Zorvane KL$' | wc -l)" -eq 1 ] || fail "more than one launcher window"
}
# Waits for the launcher to end; its exit code must be 0.
first_ends() {
  local rc=""
  for _ in $(seq 1 150); do
    if ! kill -0 "$first" 2>/dev/null; then
      rc=0
      wait "$first" || rc=$?
      break
    fi
    sleep 0.2
  done
  [ -n "$rc" ] || { shoot closing || true; fail "the launcher did not end after $1 (closing.png)"; }
  [ "$rc" -eq 0 ] || fail "the launcher ended with $rc after $1"
}

echo "== minimised, a second start brings the launcher back"
# Without a window manager Wine leaves a minimised window on the screen, but the launcher
# draws no frames then: the close button's red shows under the pointer only once the
# request has restored it.
xdotool mousemove $((x + width - 69)) "$close_y" click 1
sleep 1
xdotool mousemove "$close_x" "$close_y"
sleep 1
if close_red; then shoot minimised || true; fail "the minimised launcher still draws (minimised.png)"; fi
second_start
restored=""
for _ in $(seq 1 50); do
  if close_red; then restored=yes; break; fi
  sleep 0.2
done
[ -n "$restored" ] || { shoot handover || true; fail "the launcher did not come back (handover.png)"; }
# After a minimise and restore, Wine without a window manager passes neither clicks nor
# WM_CLOSE to the window any more: this launcher ends with the prefix's processes.
WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true
wait "$first" 2>/dev/null || true

echo "== started again, a second start hands over and ends with 0"
start_launcher launcher2.out
read -r width height x y < <(window_geometry "$window")
close_x=$((x + width - 23)) close_y=$((y + 19))
drawn=""
for _ in $(seq 1 300); do
  xdotool mousemove "$close_x" "$close_y" 2>/dev/null || true
  if close_red; then drawn=yes; break; fi
  sleep 0.2
done
[ -n "$drawn" ] || { shoot again || true; fail "the launcher started again drew no window (again.png)"; }
second_start

echo "== after the restart the reported crash is not sent again, a new one is"
# The remembered session signs the launcher in; until then an upload waits a minute.
crash_log B2 second
wait_until 900 "the new crash log was not reported after the restart" reported 2
sleep 3
[ "$(reports)" -eq 2 ] || fail "$(reports) reports arrived, not 2"
grep -q '^Crash second' "$work/crashes/crash-0002.txt" || fail "the first crash was sent again"

echo "== the close button ends the launcher with 0"
xdotool mousemove "$close_x" "$close_y" click 1
first_ends "its close button"

echo "== at 144 DPI the window is 1.5 times as large, still centred"
set_dpi 144
start_launcher launcher3.out
read -r width height x y < <(window_geometry "$window")
echo "-- window $window: ${width}x$height at $x,$y"
colours=0
for _ in $(seq 1 50); do
  shoot window-144dpi && colours=$(convert "$work/window-144dpi.png" -format %k info:)
  [ "$colours" -gt 200 ] && break
  sleep 0.2
done
[ "$colours" -gt 200 ] || fail "nothing drawn at 144 DPI (window-144dpi.png)"
[ "$width" = 1500 ] && [ "$height" = 960 ] || fail "at 144 DPI the window is ${width}x$height, not 1500x960"
[ "$x" = $(((screen_w - 1500) / 2)) ] && [ "$y" = $(((screen_h - 960) / 2)) ] || fail "at 144 DPI the window is at $x,$y"
WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true
wait "$first" 2>/dev/null || true
echo "== without Direct3D 11 the launcher says so and ends with 1"
# Wine's switch for a system without 3D: no device, hardware or WARP, can be made.
wine_3d off
start_launcher launcher4.out
read -r width height x y < <(window_geometry "$window")
said=""
for _ in $(seq 1 20); do
  if xwd -root -silent -out "$work/shot.xwd" &&
     convert "$work/shot.xwd" -crop "${width}x$height+$x+$y" +repage "$work/no-direct3d.png" &&
     convert "$work/no-direct3d.png" -resize 300% -colorspace Gray "$work/ocr.png" &&
     tesseract "$work/ocr.png" "$work/words" -l rus >/dev/null 2>&1 &&
     grep -q 'Не удалось инициализировать' "$work/words.txt"; then
    said=yes
    break
  fi
  sleep 0.5
done
[ -n "$said" ] || fail "no message about Direct3D (no-direct3d.png): $(cat "$work/words.txt")"
xdotool key Return
rc=""
for _ in $(seq 1 100); do
  if ! kill -0 "$first" 2>/dev/null; then rc=0; wait "$first" || rc=$?; break; fi
  sleep 0.1
done
[ "$rc" = 1 ] || fail "the launcher without Direct3D ended with '$rc', not 1"
wine_3d on
echo "== Windows window smoke passed"
