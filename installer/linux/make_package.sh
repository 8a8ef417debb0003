#!/bin/sh
# Packs the Linux launcher for a per-user install: zorlauncher-linux-x86_64.tar.gz holds one
# folder with ZorLauncher, install.sh, uninstall.sh, the icon and the desktop entry.
# usage: make_package.sh <ZorLauncher> <archive to write> [launcher.json]
# A launcher.json given here is installed beside the launcher: a package for that server.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
[ $# -ge 2 ] || { echo "usage: $0 <ZorLauncher> <archive> [launcher.json]" >&2; exit 2; }
[ -f "$1" ] || { echo "no $1" >&2; exit 1; }
out=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
folder=$stage/zorlauncher-linux-x86_64
mkdir "$folder"
# Players download it: without the debug information it is a fraction of the build's size.
strip --strip-debug -o "$folder/ZorLauncher" "$1"
chmod 755 "$folder/ZorLauncher"
install -m 755 "$here/install.sh" "$here/uninstall.sh" "$folder/"
install -m 644 "$here/zorvane-kl-launcher.desktop" "$folder/"
install -m 644 "$top/resources/icon.png" "$folder/zorvane-kl-launcher.png"
[ $# -lt 3 ] || install -m 644 "$3" "$folder/launcher.json"
tar -C "$stage" --owner=0 --group=0 -czf "$out.tmp" zorlauncher-linux-x86_64
mv -f "$out.tmp" "$out"
echo "$out"
