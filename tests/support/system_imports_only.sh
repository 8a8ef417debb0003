#!/bin/sh
# Fails when a Windows program needs a DLL that a bare Windows 10 or 11 does not have (the
# compiler's C++, gcc or thread runtimes must be linked in).
# usage: system_imports_only.sh <objdump> <program.exe>...
set -eu
objdump=$1
shift
status=0
for exe in "$@"; do
  for dll in $("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z'); do
    case "$dll" in
      advapi32.dll|bcrypt.dll|crypt32.dll|kernel32.dll|msvcrt.dll|ole32.dll|oleaut32.dll|shell32.dll|\
      user32.dll|gdi32.dll|winhttp.dll|ws2_32.dll|psapi.dll|d3d11.dll|dxgi.dll|d3dcompiler_47.dll|\
      dwmapi.dll|windowscodecs.dll|imm32.dll|shlwapi.dll|uuid.dll|comdlg32.dll|api-ms-win-*) ;;
      *) echo "$exe needs $dll" >&2; status=1 ;;
    esac
  done
done
exit $status
