#!/usr/bin/env bash
# The Windows launcher window under Wine on a virtual X display, against the real development
# server: the sign-in form is drawn with its Russian texts (read back from a screenshot), a
# second start brings a minimised launcher back, another hands over to a running one and ends
# with 0, the close button ends the launcher with 0, and at 144 DPI the window is 1.5 times as
# large. The screenshots stay in the work folder.
# usage: windows_window_smoke.sh <Windows build> <Linux build> [work folder]
set -euo pipefail
source "$(dirname "$0")/../support/windows_round_common.sh"
prefix="$win/wine-window"

for tool in Xvfb xdotool xwininfo xwd convert tesseract; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/packages-windows.txt)"
done
tesseract --list-langs 2>/dev/null | grep -qx rus || fail "tesseract has no Russian (tesseract-ocr-rus)"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # Wine's server of this prefix, and anything still running in it.
  WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

# A display of our own, large enough for the window at 144 DPI; the number's lock file must
# name our server.
screen_w=1920 screen_h=1200
display=""
for n in $(seq 230 289); do
  [ -e "/tmp/.X$n-lock" ] && continue
  Xvfb ":$n" -screen 0 "${screen_w}x${screen_h}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 1 50); do
    if [ "$(cat "/tmp/.X$n-lock" 2>/dev/null | tr -dc 0-9)" = "$xvfb" ] &&
       DISPLAY=":$n" xdotool getdisplaygeometry >/dev/null 2>&1; then
      display=":$n"
      break
    fi
    sleep 0.1
  done
  if [ -n "$display" ]; then pids+=("$xvfb"); break; fi
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
done
[ -n "$display" ] || fail "no virtual display could be started"
export DISPLAY=$display

mkdir -p "$work/content" "$work/launcher"
start_devserver "$work/content" --user demo:demo-password
pids+=("$devserver_pid")

cp "$win/ZorLauncher.exe" "$work/launcher/"
write_launcher_json "$work/launcher"
# The prefix is the test's own; its AppData holds no session from an earlier run.
rm -rf "$prefix"/drive_c/users/*/AppData/Roaming/Zorvane

launcher() { "$top/scripts/wine-run.sh" "$prefix" - "$work/launcher/ZorLauncher.exe" "$@"; }
# The display's DPI in the prefix; read by the next program started in it.
set_dpi() {
  "$top/scripts/wine-run.sh" "$prefix" - reg add 'HKCU\Control Panel\Desktop' /v LogPixels \
    /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  WINEPREFIX="$prefix" /usr/lib/wine/wineserver -w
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

# The prefix is at 96 DPI unless an earlier run stopped in the 144 DPI part.
set_dpi 96
start_launcher launcher.out
# Width, height, x and y of an X window.
geometry_of() {
  xwininfo -id "$1" | awk '/Width:/ {w = $2} /Height:/ {h = $2} /Absolute upper-left X:/ {x = $4}
                           /Absolute upper-left Y:/ {y = $4} END {print w, h, x, y}'
}
read -r width height x y < <(geometry_of "$window")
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
WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
wait "$first" 2>/dev/null || true

echo "== started again, a second start hands over and ends with 0"
start_launcher launcher2.out
drawn=""
for _ in $(seq 1 300); do
  xdotool mousemove "$close_x" "$close_y" 2>/dev/null || true
  if close_red; then drawn=yes; break; fi
  sleep 0.2
done
[ -n "$drawn" ] || { shoot again || true; fail "the launcher started again drew no window (again.png)"; }
second_start

echo "== the close button ends the launcher with 0"
xdotool mousemove "$close_x" "$close_y" click 1
first_ends "its close button"

echo "== at 144 DPI the window is 1.5 times as large, still centred"
set_dpi 144
start_launcher launcher3.out
read -r width height x y < <(geometry_of "$window")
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
WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
wait "$first" 2>/dev/null || true
echo "== Windows window smoke passed"
