# The toolkit's part for the scripts that drive the Windows programs under Wine from the build
# machine, whose arguments are <Windows build> <Linux build> [work folder]. Sources lib.sh; sets
# top, win, host, a fresh work folder, version and next_version (the launcher's, and the patch
# one ahead as ZorLauncherNext.exe is built), uninstall_key and wineserver, and gives winpath
# and, for the prefix the script names in $prefix, wine, wine_stop and wine_settle.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
win=$(cd "$1" && pwd)
host=$(cd "$2" && pwd)
work=${3:-$(mktemp -d)}
rm -rf "$work" && mkdir -p "$work"
work=$(cd "$work" && pwd)
# The installer's uninstall entry, where the self-update records the version.
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\{3F9A2C71-8B4E-4D06-A5C2-7E1D9B04F6A3}_is1'

# The launcher's version as the build takes it, from the project line.
version=$(sed -n 's/^project([^)]* VERSION \([0-9][0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
[ -n "$version" ] || fail "no version in $top/CMakeLists.txt"
next_version="${version%.*}.$((${version##*.} + 1))"
# Wine's server beside its loader, found as scripts/wine-run.sh finds the loader.
wineserver="$(dirname "$(readlink -f "$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)")")/wineserver"
# The Windows name of a Unix path (drive Z: is the root).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# wine <program> [args...]: runs it in the script's prefix (made on first use).
wine() { "$top/scripts/wine-run.sh" "$prefix" - "$@"; }
# wine_stop: ends every program of the prefix, and Wine's server with them.
wine_stop() { WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true; }
# wine_settle: waits until every program of the prefix has ended and its registry is on disk.
wine_settle() { WINEPREFIX="$prefix" timeout 120 "$wineserver" -w || fail "Wine's programs did not end"; }
