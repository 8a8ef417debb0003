#!/usr/bin/env bash
# The Windows setup program under Wine, end to end, in a prefix of its own: a silent install
# writes the launcher, launcher.json, the shortcuts and the uninstall entry; the installed
# launcher runs its self-test against the development server and updates itself from there
# (DisplayVersion follows); setup and uninstaller refuse while the launcher runs; then the
# uninstaller leaves no program file, shortcut or entry, the game folder as it was and the
# data only when asked. The launcher's window updates itself on a virtual X display.
# usage: windows_installer.sh <Windows build> <Linux build> [work folder]
set -euo pipefail
source "$(dirname "$0")/../support/lib_wine.sh"
source "$(dirname "$0")/installed_checks.sh"
export LC_ALL=C.UTF-8   # the names below are UTF-8
prefix="$win/wine-installer"
# Wine links the prefix's Desktop and Documents to HOME: the test's own HOME keeps the
# shortcuts out of the user's, and no menu entries are made for them on this machine.
export HOME="$prefix.home"
mkdir -p "$HOME"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
for tool in Xvfb xdotool; do command -v "$tool" >/dev/null || fail "$tool is missing (scripts/packages-windows.txt)"; done
start_display 1280 800
at_exit wine_stop

[ -f "$win/tests/ZorLauncherNext.exe" ] || fail "no $win/tests/ZorLauncherNext.exe"

wine cmd /c exit 0 || fail "the prefix cannot be made"
user=$(ls "$prefix/drive_c/users" | grep -vx Public | head -n 1)
profile="$prefix/drive_c/users/$user"
case "$(readlink -f "$profile/Desktop")" in
  "$HOME"* | "$prefix"*) ;;
  *) fail "the prefix's Desktop is $(readlink -f "$profile/Desktop"), outside the test" ;;
esac
programs="$profile/AppData/Local/Programs/Zorvane KL Launcher"
program_win="C:\\users\\$user\\AppData\\Local\\Programs\\Zorvane KL Launcher"
start_menu="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Zorvane KL.lnk"
desktop="$profile/Desktop/Zorvane KL.lnk"
data="$profile/AppData/Roaming/Zorvane/KL Launcher"
key=$uninstall_key
# What an earlier run may have left.
wine reg delete "$key" /f >/dev/null 2>&1 || true
rm -rf "$programs" "$start_menu" "$desktop" "$profile/AppData/Roaming/Zorvane"

# A small release on the development server, and the setup program for it.
game="$work/game" installed="$work/Игры Zor/Hollowpeak"
publish_small_release "$host/tools/publish/zor-publish" "$game" "$work/content"
start_devserver "$host" "$work" "$work/content" --user demo:demo-password --log-content
write_launcher_json "$work"
"$top/installer/windows/make_setup.sh" "$win/ZorLauncher.exe" "$work/ZorLauncherSetup.exe" "$work/launcher.json" >/dev/null ||
  fail "makensis failed"

# The uninstall entry's values, one "name type data" line each.
entry() { wine reg query "$key" 2>/dev/null | tr -d '\r' | sed -n 's/^    \([A-Za-z]*\)    \(REG_[A-Z]*\)    /\1 \2 /p' | sort; }

echo "== a silent install"
wine "$work/ZorLauncherSetup.exe" /S || fail "the silent install ended with $?"
wine_settle
cmp -s "$programs/ZorLauncher.exe" "$win/ZorLauncher.exe" || fail "no ZorLauncher.exe in $programs"
cmp -s "$programs/launcher.json" "$work/launcher.json" || fail "the operator's launcher.json is not beside the launcher"
[ -f "$programs/uninstall.exe" ] || fail "no uninstall.exe"
for link in "$start_menu" "$desktop"; do
  [ -f "$link" ] || fail "no shortcut $link"
  strings -el "$link" | grep -qF "$program_win\\ZorLauncher.exe" || fail "$link does not point at the launcher"
done
size_kb=$(( $(du -sk "$programs" | cut -f1) ))
expected=$(sort <<VALUES
DisplayIcon REG_SZ $program_win\\ZorLauncher.exe,0
DisplayName REG_SZ Zorvane KL
DisplayVersion REG_SZ $version
EstimatedSize REG_DWORD SIZE
InstallLocation REG_SZ $program_win
NoModify REG_DWORD 0x1
NoRepair REG_DWORD 0x1
Publisher REG_SZ Zorvane
QuietUninstallString REG_SZ "$program_win\\uninstall.exe" /S
UninstallString REG_SZ "$program_win\\uninstall.exe"
VALUES
)
actual=$(entry)
echo "$actual"
estimated=$(awk '$1 == "EstimatedSize" {print $3}' <<<"$actual")
# EstimatedSize is in KiB: the program folder's size, give or take its blocks.
[ -n "$estimated" ] && [ $((estimated)) -gt $((size_kb / 2)) ] && [ $((estimated)) -le "$size_kb" ] ||
  fail "EstimatedSize $estimated for a folder of $size_kb KiB"
[ "$(sed 's/^EstimatedSize REG_DWORD .*/EstimatedSize REG_DWORD SIZE/' <<<"$actual")" = "$expected" ] ||
  fail "the uninstall entry differs: $(diff <(echo "$expected") <(echo "$actual") || true)"

echo "== the installed launcher's self-test against the development server"
rc=0
ZOR_TEST_GAMEDIR="$(winpath "$installed")" ZOR_TEST_LOGIN=demo ZOR_TEST_PASSWORD=demo-password \
  wine "$programs/ZorLauncher.exe" --selftest --install --remember || rc=$?
selftest_passed "$programs" "$rc"
[ -f "$data/session.bin" ] || fail "no session.bin in the data folder"
diff -r --exclude=.zor "$game" "$installed" >/dev/null || fail "the game folder differs from the release"
game_before=$(game_sums "$installed")

echo "== the installed launcher updates itself to $next_version"
"$host/tools/publish/zor-publish" launcher "$win/tests/ZorLauncherNext.exe" "$work/content" --version "$next_version" >/dev/null 2>&1 ||
  fail "zor-publish launcher failed"
wine_settle
(cd "$programs" && wine "$programs/ZorLauncher.exe") >"$work/launcher.out" 2>&1 &
launcher=$!
updated() {
  cmp -s "$programs/ZorLauncher.exe" "$win/tests/ZorLauncherNext.exe" &&
    [ "$(entry | awk '$1 == "DisplayVersion" {print $3}')" = "$next_version" ]
}
poll 120 updated || fail "not updated: DisplayVersion $(entry | awk '$1 == "DisplayVersion" {print $3}')"
# The new build runs once the old one has handed over its single-instance mutex.
wait_for_window 60 '^Zorvane KL$'

echo "== the setup program and the uninstaller refuse while the launcher runs"
rc=0
wine "$work/ZorLauncherSetup.exe" /S || rc=$?
echo "-- the setup program ended with $rc"
[ "$rc" -ne 0 ] || fail "the setup program ended with 0 while the launcher ran"
cmp -s "$programs/ZorLauncher.exe" "$win/tests/ZorLauncherNext.exe" || fail "the setup program replaced the running launcher"
# In place (_?=), so that its exit code is the uninstall's own.
printf '@"%s\\uninstall.exe" /S _?=%s\r\n@exit /b %%ERRORLEVEL%%\r\n' "$program_win" "$program_win" >"$work/uninstall-in-place.cmd"
rc=0
wine cmd /c "$(winpath "$work/uninstall-in-place.cmd")" || rc=$?
echo "-- the uninstaller ended with $rc"
[ "$rc" -ne 0 ] || fail "the uninstaller ended with 0 while the launcher ran"
[ -f "$programs/ZorLauncher.exe" ] && [ -f "$programs/uninstall.exe" ] && [ -f "$start_menu" ] &&
  [ -n "$(entry)" ] || fail "the uninstaller removed files while the launcher ran"
wine_stop
wait "$launcher" 2>/dev/null || true
data_before=$(cd "$data" && find . | sort)

# Runs the entry's QuietUninstallString as it stands, with more options after it.
quiet_uninstall() {
  local command
  command=$(entry | sed -n 's/^QuietUninstallString REG_SZ //p')
  [ -n "$command" ] || fail "no QuietUninstallString"
  printf '@%s %s\r\n' "$command" "$*" >"$work/uninstall.cmd"
  wine cmd /c "$(winpath "$work/uninstall.cmd")" || fail "the silent uninstall ended with $?"
  # The uninstaller goes on in a copy of itself after the one started has ended.
  wine_settle
}
nothing_installed() {
  [ ! -e "$programs" ] || fail "the uninstall left: $(ls -A "$programs" | tr '\n' ' ')"
  [ ! -e "$start_menu" ] && [ ! -e "$desktop" ] || fail "a shortcut is still there"
  [ -z "$(entry)" ] || fail "the uninstall entry is still there"
  [ "$(game_sums "$installed")" = "$game_before" ] || fail "the game folder changed"
}

echo "== a silent uninstall keeps the data"
quiet_uninstall
nothing_installed
[ "$(cd "$data" && find . | sort)" = "$data_before" ] || fail "the launcher's data changed"

echo "== installed again, a silent uninstall with /REMOVEDATA"
wine "$work/ZorLauncherSetup.exe" /S || fail "the second install failed"
wine_settle
[ -f "$programs/ZorLauncher.exe" ] || fail "not installed again"
quiet_uninstall /REMOVEDATA
nothing_installed
[ ! -e "$profile/AppData/Roaming/Zorvane" ] || fail "the launcher's data is still there"
echo "== Windows installer passed"
