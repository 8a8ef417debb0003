#!/usr/bin/env bash
# The Windows launcher window under Wine on a virtual X display, against the real development
# server: the sign-in form is drawn with its Russian texts (read back from a screenshot); the
# title strip drags the window; the player signs in through the form, installs the game and
# starts it with its one-time token, which minimises the launcher; a crash log of the game
# reaches the server once, sanitized, also from a minimised launcher and across a restart; a
# second start brings a minimised launcher back, another hands over to a running one and ends
# with 0, the close button ends the launcher with 0, at 144 DPI the window is 1.5 times as large
# and its minimise button minimises it, and without Direct3D a message box says so and the exit
# code is 1. The screenshots stay in the work folder. The stages at the end run in their order,
# each on what the ones before left.
# usage: windows_window_smoke.sh <Windows build> <Linux build> [work folder]
set -euo pipefail
source "$(dirname "$0")/../support/lib_wine.sh"
prefix="$win/wine-window"
need_display_tools

# Large enough for the window at 144 DPI.
screen_w=1920 screen_h=1200
start_display "$screen_w" "$screen_h"
at_exit wine_stop
game="$prefix/drive_c/Games/zorHollowpeak"
launcher_out=""
# A failing stage leaves the screen in failed.png and the launcher's output on stderr.
on_failure() {
  xwd -root -silent -out "$work/failed.xwd" && convert "$work/failed.xwd" "$work/failed.png"
  rm -f "$work/failed.xwd"
  [ -z "$launcher_out" ] || cat "$launcher_out" >&2
}

# --- the launcher and its prefix

# The display's DPI in the prefix; read by the next program started in it.
set_dpi() {
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  wine_settle
}
# wine_3d on|off: Wine's Direct3D in the prefix, for the next program started in it.
wine_3d() {
  if [ "$1" = off ]; then
    wine reg add 'HKCU\Software\Wine\Direct3D' /v renderer /d no3d /f >/dev/null 2>&1
  else
    wine reg delete 'HKCU\Software\Wine\Direct3D' /v renderer /f >/dev/null 2>&1 || true
  fi
  wine_settle
}
# start_launcher <output file>: starts the launcher (first is its pid), waits for its window and
# reads where it is (width, height, x, y).
start_launcher() {
  launcher_out="$work/$1"
  wine "$work/launcher/ZorLauncher.exe" >"$launcher_out" 2>&1 &
  first=$!
  wait_for_window 120 '^Zorvane KL$' "$first"
  read -r width height x y < <(window_geometry "$window")
  echo "-- window $window: ${width}x$height at $x,$y"
}
# second_start: another start of the launcher hands over to the running one and ends with 0.
second_start() {
  local rc=0
  timeout 60 "$top/scripts/wine-run.sh" "$prefix" - "$work/launcher/ZorLauncher.exe" >>"$work/second.out" 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || fail "the second start ended with $rc"
  running "$first" || fail "the first launcher ended with the second start"
  [ "$(xdotool search --onlyvisible --name '^Zorvane KL$' | wc -l)" -eq 1 ] || fail "more than one launcher window"
}
# first_ends <what made it end> <exit code>: the launcher ends, with that code.
first_ends() {
  wait_exit 30 "$first" || fail "the launcher did not end after $1"
  [ "$exit_code" -eq "$2" ] || fail "the launcher ended with $exit_code after $1, not $2"
}

# shoot <name> [scale %] [negate]: the window's picture in <name>.png, its words in words.txt.
shoot() {
  screenshot "$work/$1.png" "$window" && read_text "$work/$1.png" "${2:-200}" ${3+"$3"} >"$work/words.txt"
}
# Points of the window at 96 DPI: the login and password fields, the primary button.
click_at() { xdotool mousemove $((x + $1)) $((y + $2)) click 1; }
# The close button turns red under the pointer while frames are drawn.
close_red() {
  local cx cy
  read -r cx cy < <(close_button "$window")
  [ "$(pixel_at $((cx + 15)) $((cy - 14)))" = "srgb(196,43,28)" ]
}
hover_close() { xdotool mousemove $(close_button "$window"); }
# Without a window manager Wine leaves a minimised window on the screen and only marks it iconic
# in its hints.
iconic() { xprop -id "$window" WM_HINTS | grep -q 'Iconic State'; }
hover_and_red() { hover_close 2>/dev/null && close_red; }

# crash_log <folder suffix> <marker>: the game's crash handler leaves its log.
crash_log() {
  mkdir -p "$temp/CT_TEMP_$1"
  printf '%s\r\n' "Crash $2" 'Main Module Path: C:\GAMES\zorHollowpeak\Hollowpeak.exe' \
    'Computer Name: PLAYER-PC' 'Module: C:\Users\Anna\AppData\x.dll' 'Process List' 'secret.exe' \
    >"$temp/CT_TEMP_$1/detaillog.log"
}
reports() { grep -c "^crash .* demo ${version//./\\.}\$" "$server_log" || true; }
reported() { [ "$(reports)" -ge "$1" ]; }

# --- the stages

# A small game whose program is the probe that records how it was started, published on the
# development server; a prefix at 96 DPI with Direct3D whose AppData holds no session and no
# sent-report list from an earlier run, an empty default game folder and no crash logs.
prepare() {
  mkdir -p "$work/game/Data" "$work/launcher"
  cp "$win/tests/ZorTestGame.exe" "$work/game/Hollowpeak.exe"
  head -c 300000 /dev/urandom >"$work/game/Data/a.pak"
  "$host/tools/publish/zor-publish" release "$work/game" "$work/content" --version 1.0.0 \
    --exe Hollowpeak.exe --args '--token {token} --login "{login}"' >/dev/null 2>&1 ||
    fail "zor-publish could not publish the game"
  start_devserver "$host" "$work" "$work/content" --user demo:demo-password --crash-dir "$work/crashes"
  cp "$win/ZorLauncher.exe" "$work/launcher/"
  write_launcher_json "$work/launcher"

  rm -rf "$prefix"/drive_c/users/*/AppData/Roaming/Zorvane "$game"
  wine cmd /c exit 0   # made, if it is not yet
  temp=$(find "$prefix/drive_c/users" -mindepth 2 -maxdepth 2 -name Temp -not -path '*/Public/*' | head -n 1)
  [ -d "$temp" ] || fail "no temporary folder in the prefix"
  rm -rf "$temp"/CT_TEMP_*
  # As an earlier run may have left them when it stopped in a later stage.
  wine_3d on
  set_dpi 96
}

# The window is 1000x640 and centred; the sign-in form's Russian texts are on the screen.
window_drawn() {
  echo "== the window and its sign-in form"
  start_launcher launcher.out
  [ "$width" = 1000 ] && [ "$height" = 640 ] || fail "the window is ${width}x$height, not 1000x640"
  [ "$x" = $(((screen_w - 1000) / 2)) ] && [ "$y" = $(((screen_h - 640) / 2)) ] || fail "the window is at $x,$y, not centred"
  # The form's light texts on dark: the line under the title, the password field's hint and
  # the note under it (white on orange reads badly once inverted).
  form_drawn() {
    shoot window 200 negate && [ "$(convert "$work/window.png" -format %k info:)" -gt 200 ] &&
      grep -q 'вход в аккаунт игры' "$work/words.txt" && grep -q 'пароль' "$work/words.txt" &&
      grep -q 'сохранится на месяц' "$work/words.txt"
  }
  local found=""
  poll 90 form_drawn && found=yes
  echo "-- recognised in window.png ($(convert "$work/window.png" -format %k info:) colours):"
  sed '/^[[:space:]]*$/d' "$work/words.txt"
  [ -n "$found" ] || fail "the sign-in form's Russian texts are not on the screen (window.png)"
  if grep -q '??' "$work/words.txt"; then fail "question marks instead of letters (window.png)"; fi
}

# The title strip drags the window: pressed on the strip, the window follows the pointer.
title_strip_drags() {
  echo "== the title strip drags the window"
  # A hand's pace: the press and each step of the pointer reach Wine as events of their own,
  # not as one burst.
  xdotool mousemove $((x + 400)) $((y + 19))
  sleep 0.3
  xdotool mousedown 1
  for step in $(seq 1 10); do
    xdotool mousemove $((x + 400 + step * 10)) $((y + 19 + step * 5))
    sleep 0.05
  done
  xdotool mouseup 1
  # The release ends Wine's move loop, which held the frame loop: frames drawn again mean the
  # window is where the drag left it.
  wait_until 10 "the launcher drew nothing after the drag" hover_and_red
  local new_x new_y
  read -r _ _ new_x new_y < <(window_geometry "$window")
  # Wine's move may start a step late: the window follows the pointer from its first or a
  # later step.
  [ "$new_x" -ge $((x + 50)) ] && [ "$new_x" -le $((x + 100)) ] && [ "$new_y" -eq $((y + (new_x - x) / 2)) ] ||
    fail "the window is at $new_x,$new_y after a drag from $x,$y by 100,50"
  x=$new_x y=$new_y
}

# The player signs in through the form, installs the game with the primary button and starts it
# with the same button: the game runs in its folder with the token the server issued.
sign_in_install_play() {
  echo "== sign-in through the form, install, play"
  local settings
  settings=$(printf '%s' "$prefix"/drive_c/users/*/AppData/Roaming)/Zorvane/"KL Launcher"/settings.json
  # The install button needs the first check of the empty game folder to have ended.
  wait_until 30 "the first check of the game folder did not end" test -f "$game/.zor/index.json"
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
  wait_until 30 "the sign-in did not complete" grep -qs '"demo"' "$settings"
  click_at 863 590
  installed() { [ "$(cat "$game/.zor/version" 2>/dev/null)" = 1.0.0 ]; }
  wait_until 60 "the game was not installed" installed
  cmp -s "$game/Data/a.pak" "$work/game/Data/a.pak" || fail "Data/a.pak differs from the release"
  shoot installed 200 negate || fail "no screenshot of the main panel"
  grep -q 'игра готова, версия 1.0.0' "$work/words.txt" || fail "the main panel does not say the game is ready (installed.png)"
  click_at 863 590
  wait_until 30 "the game did not start" test -s "$game/probe-run.txt"
  wait_until 10 "the launcher did not minimise when the game started" iconic
  local ran token
  mapfile -d '' -t ran <"$game/probe-run.txt"
  token=$(awk '$1 == "play-token" && $2 == "demo" {print $3}' "$server_log" | tail -n 1)
  echo "-- the game ran in ${ran[0]} with ${ran[1]} <${#ran[2]} chars> ${ran[*]:3}"
  [ "${ran[0]}" = 'C:\Games\zorHollowpeak' ] || fail "the game ran in ${ran[0]}"
  [ "${#ran[@]}" -eq 5 ] && [ "${ran[1]}" = --token ] && [ "${ran[3]}" = --login ] && [ "${ran[4]}" = demo ] ||
    fail "the game's arguments: ${ran[*]}"
  [ -n "$token" ] && [ "${ran[2]}" = "$token" ] || fail "the game did not get the token the server issued"
}

# A crash log of the game reaches the server once, without the computer's name, the user's
# name or the process list.
crash_reported_once() {
  echo "== a crash log of the game is reported once, without personal data"
  crash_log A1 first
  wait_until 30 "the crash log was not reported" reported 1
  local report
  report=$(tr -d '\r' <"$work/crashes/crash-0001.txt")
  printf '%s\n' "$report" | sed 's/^/   | /'
  [ "$report" = $'Crash first\nMain Module Path: C:\\GAMES\\zorHollowpeak\\Hollowpeak.exe\nComputer Name: (removed)\nModule: C:\\Users\\*\\AppData\\x.dll\n\n(process list and environment removed)' ] ||
    fail "the report was not sanitized as expected"
}

# Minimised by the game's start, the launcher draws nothing but goes on reporting crashes; a
# second start brings it back.
minimised_comes_back() {
  echo "== minimised, the launcher draws nothing; a second start brings it back"
  # A drawing launcher turns the close button red under the pointer in its next frame; watched
  # until a later deed of the minimised launcher: a crash log left now is reported.
  hover_close
  crash_log B2 minimised
  local drew=""
  drew_or_reported() { if close_red; then drew=yes; else reported 2; fi; }
  poll 60 drew_or_reported || fail "the crash log left while minimised was not reported"
  if [ -n "$drew" ]; then shoot minimised || true; fail "the minimised launcher still draws (minimised.png)"; fi
  grep -q '^Crash minimised' "$work/crashes/crash-0002.txt" || fail "the second report is not the new crash"
  second_start
  back() { ! iconic && close_red; }
  wait_until 10 "the launcher did not come back" back
  # After a minimise and restore, Wine without a window manager passes neither clicks nor
  # WM_CLOSE to the window any more: this launcher ends with the prefix's processes.
  wine_stop
  wait "$first" 2>/dev/null || true
}

# Started again, the launcher draws its window; a second start hands over to it and ends with 0.
second_start_hands_over() {
  echo "== started again, a second start hands over and ends with 0"
  start_launcher launcher2.out
  wait_until 60 "the launcher started again drew no window" hover_and_red
  second_start
}

# After the restart (signed in by the remembered session) a new crash log is reported, and those
# reported before the restart are not sent again: the next new one is the next report.
reports_only_new_crashes() {
  echo "== after the restart the reported crashes are not sent again, a new one is"
  # Until the remembered session has signed the launcher in, an upload waits a minute.
  crash_log C3 restarted
  wait_until 90 "the new crash log was not reported after the restart" reported 3
  grep -q '^Crash restarted' "$work/crashes/crash-0003.txt" || fail "a reported crash was sent again"
  crash_log D4 later
  wait_until 30 "the next crash log was not reported" reported 4
  [ "$(reports)" -eq 4 ] || fail "$(reports) reports arrived, not 4"
  grep -q '^Crash later' "$work/crashes/crash-0004.txt" || fail "a crash was sent again after the new one"
}

# The close button ends the launcher with 0.
close_button_ends() {
  echo "== the close button ends the launcher with 0"
  xdotool mousemove $(close_button "$window") click 1
  first_ends "its close button" 0
}

# At 144 DPI the window is 1500x960, centred, and drawn; its minimise button minimises it.
window_at_144_dpi() {
  echo "== at 144 DPI the window is 1.5 times as large, still centred; the minimise button"
  set_dpi 144
  start_launcher launcher3.out
  drawn() { screenshot "$work/window-144dpi.png" "$window" && [ "$(convert "$work/window-144dpi.png" -format %k info:)" -gt 200 ]; }
  wait_until 30 "nothing drawn at 144 DPI (window-144dpi.png)" drawn
  [ "$width" = 1500 ] && [ "$height" = 960 ] || fail "at 144 DPI the window is ${width}x$height, not 1500x960"
  [ "$x" = $(((screen_w - 1500) / 2)) ] && [ "$y" = $(((screen_h - 960) / 2)) ] || fail "at 144 DPI the window is at $x,$y"
  # Its minimise button, left of the close button, 69x57 px at this size.
  xdotool mousemove $((x + width - 104)) $((y + 28)) click 1
  wait_until 10 "the minimise button did not minimise the launcher" iconic
  wine_stop
  wait "$first" 2>/dev/null || true
}

# Without Direct3D (Wine's switch for a system without 3D: no device, hardware or WARP, can be
# made) the launcher says so in a message box, and Enter ends it with 1.
no_direct3d() {
  echo "== without Direct3D 11 the launcher says so and ends with 1"
  wine_3d off
  start_launcher launcher4.out
  said() { shoot no-direct3d 300 && grep -q 'Не удалось инициализировать' "$work/words.txt"; }
  poll 30 said || fail "no message about Direct3D (no-direct3d.png): $(cat "$work/words.txt" 2>/dev/null)"
  # With no window manager to give the box the focus, keys go to the window under the pointer.
  xdotool mousemove $((x + width / 2)) $((y + 20)) key Return
  first_ends "Enter in the message box" 1
  wine_3d on
}

for stage in prepare window_drawn title_strip_drags sign_in_install_play crash_reported_once \
             minimised_comes_back second_start_hands_over reports_only_new_crashes \
             close_button_ends window_at_144_dpi no_direct3d; do
  "$stage"
done
echo "== Windows window smoke passed"
