#!/bin/sh
# Installs the Zorvane KL launcher for this user, without root: the program into a folder the
# user owns (the launcher replaces itself there when it updates), the menu entry and the icon
# into the XDG folders. Checks first that the system has what the launcher needs and names
# the Debian packages that are missing.
# usage: ./install.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
name=zorvane-kl-launcher
# XDG: a relative value is ignored.
data_home=${XDG_DATA_HOME:-}
case $data_home in /*) ;; *) data_home=$HOME/.local/share ;; esac
app_dir=$data_home/$name

# The Debian package of each library the launcher loads (libGL.so.1: SDL opens it for the window).
package_of() {
  case $1 in
    libstb.so.*) echo libstb0 ;;
    libcurl.so.*) echo libcurl4 ;;
    libssl.so.* | libcrypto.so.*) echo libssl3 ;;
    libzstd.so.*) echo libzstd1 ;;
    libSDL2-2.0.so.*) echo libsdl2-2.0-0 ;;
    libOpenGL.so.*) echo libopengl0 ;;
    libGL.so.*) echo libgl1 ;;
    libstdc++.so.*) echo libstdc++6 ;;
    libgcc_s.so.*) echo libgcc-s1 ;;
    libc.so.* | libm.so.*) echo libc6 ;;
  esac
}

if ! ldd_out=$(ldd "$here/ZorLauncher" 2>&1); then
  echo "Лоадер не запускается на этой системе (нужен Linux x86-64): $ldd_out" >&2
  exit 1
fi
missing=$(printf '%s\n' "$ldd_out" | awk '$2 == "=>" && $3 == "not" {printf " %s", $1}')
ldconfig=$(command -v ldconfig || echo /sbin/ldconfig)
"$ldconfig" -p 2>/dev/null | grep -q '^[[:space:]]*libGL\.so\.1 ' || missing="$missing libGL.so.1"
packages="" unknown=""
for lib in $missing; do
  pkg=$(package_of "$lib")
  if [ -n "$pkg" ]; then
    case " $packages " in *" $pkg "*) ;; *) packages="$packages $pkg" ;; esac
  else
    unknown="$unknown $lib"
  fi
done
# The launcher draws its texts with this font.
[ -f /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf ] || { missing="$missing DejaVuSans.ttf"; packages="$packages fonts-dejavu-core"; }
if [ -n "$packages$unknown" ]; then
  echo "Лоадеру не хватает:$missing" >&2
  [ -n "$packages" ] && echo "Установите пакеты: sudo apt install$packages" >&2
  [ -n "$unknown" ] && echo "Пакеты с этими библиотеками найдёт apt-file search:$unknown" >&2
  exit 1
fi

mkdir -p "$app_dir" "$data_home/applications" "$data_home/icons/hicolor/256x256/apps"
# Beside the running launcher a copy is written first and moved into place.
for file in ZorLauncher uninstall.sh launcher.json; do
  [ -f "$here/$file" ] || continue
  cp "$here/$file" "$app_dir/.$file.new"
  mv -f "$app_dir/.$file.new" "$app_dir/$file"
done
cp "$here/$name.png" "$data_home/icons/hicolor/256x256/apps/$name.png"
# Exec is quoted; inside the quotes ", `, $ and \ take a backslash, a desktop file's own
# escaping doubles each backslash, and % (a field code's start) is written twice.
exec_path=$(printf '%s' "$app_dir/ZorLauncher" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')
sed "s|^Exec=.*|Exec=\"$(printf '%s' "$exec_path" | sed 's/[|&\\]/\\&/g')\"|" "$here/$name.desktop" \
  >"$data_home/applications/$name.desktop"
echo "Лоадер Zorvane KL установлен в $app_dir"
echo "Он есть в меню приложений (Zorvane KL); удаление: $app_dir/uninstall.sh"
