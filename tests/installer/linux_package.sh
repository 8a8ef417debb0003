#!/usr/bin/env bash
# The Linux package end to end, in a HOME of its own: install.sh refuses a system that lacks a
# library and names its package; the real install puts the launcher, the desktop entry (which
# desktop-file-validate accepts) and the icon in place; the installed launcher runs its
# self-test against the development server; uninstall.sh refuses while the launcher runs, then
# leaves nothing behind but the game and, unless asked, the launcher's data.
# usage: linux_package.sh <Linux build> [work folder]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=${2:-$(mktemp -d)}
rm -rf "$work" && mkdir -p "$work"
work=$(cd "$work" && pwd)
source "$top/tests/support/lib.sh"
source "$(dirname "$0")/installed_checks.sh"
for tool in desktop-file-validate Xvfb xdotool; do command -v "$tool" >/dev/null || fail "$tool is missing"; done

# A small release on the development server.
publish_small_release "$build/tools/publish/zor-publish" "$work/game" "$work/content"
start_devserver "$build" "$work" "$work/content" --user demo:demo-password
write_launcher_json "$work"

# The package for that server, as an operator makes it.
"$top/installer/linux/make_package.sh" "$build/ZorLauncher" "$work/zorlauncher-linux-x86_64.tar.gz" \
  "$work/launcher.json" >/dev/null
listing=$(tar -tzf "$work/zorlauncher-linux-x86_64.tar.gz" | sort | tr '\n' ' ')
[ "$listing" = "zorlauncher-linux-x86_64/ zorlauncher-linux-x86_64/ZorLauncher zorlauncher-linux-x86_64/install.sh zorlauncher-linux-x86_64/launcher.json zorlauncher-linux-x86_64/uninstall.sh zorlauncher-linux-x86_64/zorvane-kl-launcher.desktop zorlauncher-linux-x86_64/zorvane-kl-launcher.png " ] ||
  fail "the package holds: $listing"
tar -C "$work" -xzf "$work/zorlauncher-linux-x86_64.tar.gz"
package="$work/zorlauncher-linux-x86_64"
if readelf -S "$package/ZorLauncher" | grep -q '\.debug_info'; then fail "the packed launcher keeps its debug information"; fi

# The player's HOME, with the XDG defaults below it; the launcher's lock in a runtime folder
# of its own.
home="$work/home with blank & 100%"
mkdir -p "$home/.local/share" "$work/run"
chmod 700 "$work/run"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
export HOME="$home" XDG_RUNTIME_DIR="$work/run"
share="$home/.local/share"
app="$share/zorvane-kl-launcher"
data="$share/Zorvane/KL Launcher"
installed_game="$home/Games/Hollowpeak"
# What HOME holds beyond its first state, the game and the launcher's data aside.
listing() { (cd "$home" && find . -mindepth 1 | grep -v -e '^\./Games' -e '^\./\.local/share/Zorvane' | sort); }
first_state=$(listing)
leftovers() { comm -13 <(echo "$first_state") <(listing); }

echo "== a missing library is named with its package, and nothing is installed"
mkdir -p "$work/stub"
cat >"$work/stub/ldd" <<'STUB'
#!/bin/sh
printf '\tlibSDL2-2.0.so.0 => not found\n\tlibcurl.so.4 => not found\n\tlibzorquux.so.7 => not found\n\tlibc.so.6 => /lib/x86_64-linux-gnu/libc.so.6 (0x0)\n'
STUB
chmod +x "$work/stub/ldd"
rc=0
PATH="$work/stub:$PATH" "$package/install.sh" >"$work/refused.out" 2>&1 || rc=$?
cat "$work/refused.out"
[ "$rc" -eq 1 ] || fail "install.sh ended with $rc on a system without SDL and curl"
for name in libsdl2-2.0-0 libcurl4 libzorquux.so.7; do
  grep -q -- "$name" "$work/refused.out" || fail "install.sh did not name $name"
done
if grep -q -- ' libc6' "$work/refused.out"; then fail "install.sh named a library that is there"; fi
[ -z "$(leftovers)" ] || fail "a refused install left: $(leftovers)"

echo "== installed into $share"
"$package/install.sh" || fail "install.sh failed"
for file in "$app/ZorLauncher" "$app/launcher.json" "$app/uninstall.sh" \
            "$share/applications/zorvane-kl-launcher.desktop" \
            "$share/icons/hicolor/256x256/apps/zorvane-kl-launcher.png"; do
  [ -f "$file" ] || fail "no $file"
done
cmp -s "$app/ZorLauncher" "$package/ZorLauncher" || fail "the installed launcher is not the packed one"
[ -x "$app/ZorLauncher" ] && [ -O "$app" ] || fail "the launcher's folder is not the user's own"
desktop-file-validate "$share/applications/zorvane-kl-launcher.desktop" || fail "the desktop entry does not validate"
# Exec holds the quoted path of the installed launcher (a blank in it, and % written twice).
grep -qxF "Exec=\"${app//%/%%}/ZorLauncher\"" "$share/applications/zorvane-kl-launcher.desktop" ||
  fail "Exec is $(grep '^Exec=' "$share/applications/zorvane-kl-launcher.desktop")"
grep -qx 'Icon=zorvane-kl-launcher' "$share/applications/zorvane-kl-launcher.desktop" || fail "Icon does not name the icon"

echo "== the installed launcher's self-test against the development server"
rc=0
ZOR_TEST_GAMEDIR="$installed_game" ZOR_TEST_LOGIN=demo ZOR_TEST_PASSWORD=demo-password \
  "$app/ZorLauncher" --selftest --install --remember >/dev/null 2>&1 || rc=$?
selftest_passed "$app" "$rc"
[ -f "$data/session.bin" ] || fail "no session.bin in $data"
diff -r --exclude=.zor "$work/game" "$installed_game" >/dev/null || fail "the game folder differs from the release"
game_before=$(game_sums "$installed_game")
data_before=$(cd "$data" && ls -A)

echo "== uninstall.sh refuses while the launcher runs"
start_display 1280 800
MESA_SHADER_CACHE_DISABLE=true "$app/ZorLauncher" >"$work/launcher.out" 2>&1 &
launcher=$!
stop_at_exit "$launcher"
lock="$work/run/Zorvane-KL-Launcher.lock"
lock_taken() { [ -f "$lock" ] && ! flock -n "$lock" true; }
lock_taken_or_ended() { lock_taken || ended "$launcher"; }
poll 30 lock_taken_or_ended || true
running "$launcher" || { cat "$work/launcher.out"; fail "the launcher ended"; }
lock_taken || fail "the launcher did not take its lock"
rc=0
"$app/uninstall.sh" --remove-data || rc=$?
[ "$rc" -eq 1 ] || fail "uninstall.sh ended with $rc while the launcher ran"
[ -f "$app/ZorLauncher" ] && [ -f "$data/session.bin" ] || fail "uninstall.sh removed files while the launcher ran"
stop_process "$launcher"
wait_until 10 "the ended launcher's lock is still taken" flock -n "$lock" true

echo "== uninstalled, the data kept"
"$app/uninstall.sh" --keep-data || fail "uninstall.sh failed"
[ -z "$(leftovers)" ] || fail "the uninstall left: $(leftovers)"
[ "$(cd "$data" && ls -A)" = "$data_before" ] || fail "the launcher's data changed: $(cd "$data" && ls -A)"
[ "$(game_sums "$installed_game")" = "$game_before" ] || fail "the game folder changed"

echo "== installed again, uninstalled with the data"
"$package/install.sh" >/dev/null || fail "the second install failed"
"$app/uninstall.sh" --remove-data || fail "uninstall.sh --remove-data failed"
[ -z "$(leftovers)" ] || fail "the uninstall left: $(leftovers)"
[ ! -e "$share/Zorvane" ] || fail "the launcher's data is still there"
[ "$(game_sums "$installed_game")" = "$game_before" ] || fail "the game folder changed"
echo "== Linux package passed"
