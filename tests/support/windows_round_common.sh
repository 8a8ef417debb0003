# Sourced by the scripts that drive the Windows programs under Wine from the build machine,
# whose arguments are <Windows build> <Linux build> [work folder]. Sets top, win, host, a
# fresh work folder, version and next_version (the launcher's, and the patch one ahead as
# ZorLauncherNext.exe is built) and uninstall_key, and gives fail, winpath, start_devserver,
# write_launcher_json, start_display, need_display_tools and window_geometry.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
win=$(cd "$1" && pwd)
host=$(cd "$2" && pwd)
work=${3:-$(mktemp -d)}
rm -rf "$work" && mkdir -p "$work"
work=$(cd "$work" && pwd)
# The installer's uninstall entry, where the self-update records the version.
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\{3F9A2C71-8B4E-4D06-A5C2-7E1D9B04F6A3}_is1'

fail() { echo "FAILED: $*" >&2; exit 1; }

# The launcher's version as the build takes it, from the project line.
version=$(sed -n 's/^project([^)]* VERSION \([0-9][0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
[ -n "$version" ] || fail "no version in $top/CMakeLists.txt"
next_version="${version%.*}.$((${version##*.} + 1))"
# Wine's server beside its loader, found as scripts/wine-run.sh finds the loader.
wineserver="$(dirname "$(readlink -f "$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)")")/wineserver"
# The Windows name of a Unix path (drive Z: is the root).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# start_devserver <content folder> [options...]: zor-devserver on a free loopback port, its
# output in $work/server.out; sets devserver_pid, origin, port and pin. The caller stops it.
start_devserver() {
  "$host/tools/devserver/zor-devserver" --port 0 --content "$1" "${@:2}" \
    >"$work/server.out" 2>"$work/server.err" &
  devserver_pid=$!
  for _ in $(seq 1 100); do grep -q '^ready' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
  grep -q '^ready' "$work/server.out" || fail "the development server did not start"
  origin=$(awk '$1 == "origin" {print $2}' "$work/server.out")
  port=$(awk '$1 == "port" {print $2}' "$work/server.out")
  pin=$(awk '$1 == "pin" {print $2}' "$work/server.out")
}

# write_launcher_json <folder> [release key]: points a launcher there at the started
# development server; with a key, it trusts only what that key signed.
write_launcher_json() {
  cat >"$1/launcher.json" <<JSON
{"api": "https://127.0.0.1:$port/api/v1", "cdn": "https://127.0.0.1:$port/cdn", "pin": "$pin"${2:+,
 \"release_key\": \"$2\"}}
JSON
}

# start_display <width> <height>: a virtual X display of our own for the windowed launcher;
# sets DISPLAY and xvfb_pid (the caller stops it). The display number's lock file must name
# our server: another test may start one at the same time.
start_display() {
  local n
  for n in $(seq 230 289); do
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 "$1x$2x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 50); do
      if [ "$(tr -dc 0-9 2>/dev/null <"/tmp/.X$n-lock")" = "$xvfb_pid" ] &&
         DISPLAY=":$n" xdotool getdisplaygeometry >/dev/null 2>&1; then
        export DISPLAY=":$n"
        return 0
      fi
      sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  done
  fail "no virtual display could be started"
}

# need_display_tools: the programs the window tests drive the display with.
need_display_tools() {
  local tool
  for tool in Xvfb xdotool xwininfo xwd convert tesseract; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/packages-windows.txt)"
  done
  tesseract --list-langs 2>/dev/null | grep -qx rus || fail "tesseract has no Russian (tesseract-ocr-rus)"
}

# window_geometry <X window>: its width, height, x and y.
window_geometry() {
  xwininfo -id "$1" | awk '/Width:/ {w = $2} /Height:/ {h = $2} /Absolute upper-left X:/ {x = $4}
                           /Absolute upper-left Y:/ {y = $4} END {print w, h, x, y}'
}
