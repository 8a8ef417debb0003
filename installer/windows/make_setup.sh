#!/bin/sh
# Builds the Windows setup program from launcher.nsi with makensis (Debian's nsis).
# usage: make_setup.sh <ZorLauncher.exe> <setup.exe to write> [launcher.json]
# A launcher.json given here is installed beside the launcher: a setup program for that server.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
[ $# -ge 2 ] || { echo "usage: $0 <ZorLauncher.exe> <setup.exe> [launcher.json]" >&2; exit 2; }
command -v makensis >/dev/null || { echo "makensis is missing (package nsis)" >&2; exit 1; }
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
[ -f "$exe" ] || { echo "no $1" >&2; exit 1; }
out=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
version=$(sed -n 's/^project([^)]* VERSION \([0-9][0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
[ -n "$version" ] || { echo "no version in CMakeLists.txt" >&2; exit 1; }
set -- -V2 -INPUTCHARSET UTF8 "-DVERSION=$version" "-DLAUNCHER_EXE=$exe" \
  "-DRESOURCES=$top/resources" "-DOUTFILE=$out" ${3:+"-DLAUNCHER_JSON=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")"}
# The script's own paths use "\": makensis on Linux takes them as "/".
makensis "$@" "$here/launcher.nsi"
echo "$out ($version)"
