# The toolkit of the end-to-end scripts and the demo (sourced by bash; it only defines): failing
# with a message, steps run when the script ends, waiting for a condition with a deadline, the
# development server, a virtual X display of the script's own, its windows, screenshots and the
# Russian texts read back from them.

# fail <message>: ends the script with 1. A script may define on_failure (a screenshot, a log)
# to leave what helps to see why; it runs once, after the message.
fail() {
  echo "FAILED: $*" >&2
  if [ -z "${zor_failing:-}" ] && declare -F on_failure >/dev/null; then
    zor_failing=1
    on_failure || true
  fi
  exit 1
}

# at_exit <command line>: run when the script ends, however it ends; the last registered runs
# first.
zor_exit_steps=()
at_exit() { zor_exit_steps=("$1" "${zor_exit_steps[@]}"); }
zor_run_exit_steps() {
  local step
  for step in "${zor_exit_steps[@]}"; do eval "$step" || true; done
}
trap zor_run_exit_steps EXIT

# stop_process <pid>: ends a process the script started and reaps it.
stop_process() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
stop_at_exit() { at_exit "stop_process $1"; }

# poll <seconds> <command...>: runs the command until it succeeds; false once the deadline has
# passed. The one place where the scripts sleep to wait for something.
poll() {
  local deadline=$((${EPOCHREALTIME/[.,]/} + $1 * 1000000))
  shift
  until "$@"; do
    ((${EPOCHREALTIME/[.,]/} < deadline)) || return 1
    sleep 0.1
  done
}

# wait_until <seconds> <what failed> <command...>: poll, or fail with that message.
wait_until() {
  local seconds=$1 what=$2
  shift 2
  poll "$seconds" "$@" || fail "$what (waited $seconds s)"
}

running() { kill -0 "$1" 2>/dev/null; }
ended() { ! running "$1"; }

# wait_exit <seconds> <pid>: waits for a child of the script to end and sets exit_code; false
# when it still runs at the deadline.
wait_exit() {
  poll "$1" ended "$2" || return 1
  exit_code=0
  wait "$2" || exit_code=$?
}

# start_server <output file> <program> [args...]: a server that prints "port <n>" and then
# "ready" once it listens (zor-devserver, zor-loopback-host). Waits for "ready"; sets server_pid
# and port. Its error output goes to the output file's name with .err; it is stopped when the
# script ends.
start_server() {
  local out=$1
  shift
  "$@" >"$out" 2>"${out%.out}.err" &
  server_pid=$!
  stop_at_exit "$server_pid"
  poll 30 zor_ready_or_gone "$out" "$server_pid" || true
  if ! grep -qx ready "$out"; then
    cat "${out%.out}.err" >&2
    fail "$(basename "$1") did not start"
  fi
  port=$(awk '$1 == "port" {print $2}' "$out")
}
zor_ready_or_gone() { grep -qx ready "$1" 2>/dev/null || ended "$2"; }

# start_devserver <Linux build> <folder> <content folder> [options...]: zor-devserver on a free
# loopback port, its output in <folder>/server.out (log lines: play tokens, crash reports and,
# with --log-content, content requests) and server.err. Sets devserver_pid, server_log, origin,
# port and pin.
start_devserver() {
  server_log="$2/server.out"
  start_server "$server_log" "$1/tools/devserver/zor-devserver" --port 0 --content "$3" "${@:4}"
  devserver_pid=$server_pid
  origin=$(awk '$1 == "origin" {print $2}' "$server_log")
  pin=$(awk '$1 == "pin" {print $2}' "$server_log")
}

# write_launcher_json <folder> [release key]: points a launcher there at the started
# development server; with a key, it trusts only what that key signed.
write_launcher_json() {
  cat >"$1/launcher.json" <<JSON
{"api": "https://127.0.0.1:$port/api/v1", "cdn": "https://127.0.0.1:$port/cdn", "pin": "$pin"${2:+,
 \"release_key\": \"$2\"}}
JSON
}

# need_display_tools: the programs the window tests drive the display with.
need_display_tools() {
  local tool
  for tool in Xvfb xdotool xwininfo xprop xwd convert tesseract; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/packages-windows.txt)"
  done
  tesseract --list-langs 2>/dev/null | grep -qx rus || fail "tesseract has no Russian (tesseract-ocr-rus)"
}

# start_display <width> <height>: a virtual X display of the script's own, stopped when the
# script ends; sets DISPLAY. Numbers are chosen under one lock file, so the scripts CTest runs
# side by side never pick the same one; the lock file Xvfb writes for its number must name our
# server, because an Xvfb started by anyone else may have taken the number meanwhile.
start_display() {
  local lock=/tmp/.zor-displays.lock fd n log
  (umask 0 && : >>"$lock") 2>/dev/null || true
  exec {fd}<"$lock"
  flock -w 120 "$fd" || fail "the display lock $lock stayed taken"
  log=$(mktemp)
  at_exit "rm -f '$log'"
  for n in $(seq 300 399); do
    [ -e "/tmp/.X$n-lock" ] && continue
    # -noreset: a server that resets when its last client leaves refuses the next one meanwhile.
    Xvfb ":$n" -screen 0 "$1x$2x24" -nolisten tcp -noreset {fd}<&- >"$log" 2>&1 &
    xvfb_pid=$!
    if poll 20 zor_display_answers "$n" "$xvfb_pid" && running "$xvfb_pid"; then
      exec {fd}<&-
      stop_at_exit "$xvfb_pid"
      export DISPLAY=":$n"
      return 0
    fi
    stop_process "$xvfb_pid"
  done
  exec {fd}<&-
  cat "$log" >&2
  fail "no virtual display could be started"
}
zor_display_answers() {
  ended "$2" && return 0
  [ "$(tr -dc 0-9 2>/dev/null <"/tmp/.X$1-lock")" = "$2" ] &&
    DISPLAY=":$1" xdotool getdisplaygeometry >/dev/null 2>&1
}

# wait_for_window <seconds> <title regex> [pid]: a visible window with that title; sets window.
# With a pid, fails as soon as that process (which is to show it) has ended.
wait_for_window() {
  window=""
  poll "$1" zor_window_or_gone "$2" "${3:-}" || fail "no window \"$2\" (waited $1 s)"
  [ -n "$window" ] || fail "the program ended before its window \"$2\" showed"
}
zor_window_or_gone() {
  window=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
  [ -n "$window" ] || { [ -n "$2" ] && ended "$2"; }
}

# window_geometry <X window>: its width, height, x and y.
window_geometry() {
  xwininfo -id "$1" | awk '/Width:/ {w = $2} /Height:/ {h = $2} /Absolute upper-left X:/ {x = $4}
                           /Absolute upper-left Y:/ {y = $4} END {print w, h, x, y}'
}

# close_button <X window>: the screen point of the launcher's close button (at 96 DPI the title
# bar is 38 px high, its buttons 46 px wide at its right end).
close_button() {
  local w x y
  read -r w _ x y < <(window_geometry "$1")
  echo $((x + w - 23)) $((y + 19))
}

# screenshot <picture.png> <X window> [<w>x<h>+<x>+<y>]: the window as the display shows it,
# or that part of it.
screenshot() {
  local w h x y rc=0
  read -r w h x y < <(window_geometry "$2") && [ -n "$y" ] || return 1
  xwd -root -silent -out "$1.xwd" &&
    convert "$1.xwd" -crop "${w}x$h+$x+$y" +repage ${3:+-crop "$3" +repage} "$1" || rc=1
  rm -f "$1.xwd"
  return $rc
}

# pixel_at <x> <y>: the display's colour there, as "srgb(r,g,b)".
pixel_at() {
  local shot
  shot=$(mktemp) || return 1
  xwd -root -silent -out "$shot" && convert "xwd:$shot" -format "%[pixel:p{$1,$2}]" info:
  local rc=$?
  rm -f "$shot"
  return $rc
}

# read_text <picture> <scale %> [negate]: prints the Russian words tesseract reads in the
# picture, enlarged first and turned grey (and inverted, for light text on dark).
read_text() {
  local big="${1%.png}.ocr.png"
  convert "$1" -resize "$2%" -colorspace Gray ${3:+-negate} "$big" &&
    tesseract "$big" stdout -l rus 2>/dev/null
}
