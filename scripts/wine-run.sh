#!/bin/sh
# Runs a Windows program of the build under Wine, in the build's own prefix (made on first
# use, never the user's ~/.wine), with its loopback servers in the build machine's
# zor-loopback-host. The CTest emulator of the Windows build.
# usage: wine-run.sh <prefix> <zor-loopback-host | -> <program.exe> [args...]
set -eu
prefix=$1
host=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
# A Russian Windows, as the players': Wine takes the ANSI code page (Windows-1251) from the
# locale, which must exist for file names to stay UTF-8; one is made beside the prefix when
# the system has none.
export LC_ALL=ru_RU.UTF-8
if ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf-\?8'; then
  export LOCPATH="$prefix.locale"
  if [ ! -f "$LOCPATH/ru_RU.UTF-8/LC_CTYPE" ]; then
    mkdir -p "$LOCPATH"
    flock "$LOCPATH/.making" sh -c "[ -f '$LOCPATH/ru_RU.UTF-8/LC_CTYPE' ] || localedef -i ru_RU -f UTF-8 '$LOCPATH/ru_RU.UTF-8'" ||
      { echo "cannot make the ru_RU.UTF-8 locale (package locales)" >&2; exit 1; }
  fi
fi
# No runtime installers for .NET or the HTML engine: none of our programs uses them.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# Debian's wine64 package has its loader outside PATH.
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
if [ ! -f "$prefix/.made" ]; then
  mkdir -p "$prefix"
  # Parallel tests make the prefix once; the registry is on disk only once wineserver ends.
  flock "$prefix/.making" sh -c "[ -f '$prefix/.made' ] || { '$wine' wineboot -i && '$(dirname "$wine")/wineserver' -w; } >/dev/null 2>&1 && touch '$prefix/.made'"
fi
[ "$host" = "-" ] && exec "$wine" "$@"
exec "$here/../tests/support/with_loopback_host.sh" "$host" "$wine" "$@"
