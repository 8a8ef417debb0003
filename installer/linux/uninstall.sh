#!/bin/sh
# Removes the Zorvane KL launcher of this user: its program folder, menu entry and icon. The
# game folder stays; the launcher's own data (settings, saved sign-in) goes only when asked.
# usage: uninstall.sh [--remove-data | --keep-data]   (neither: asks when run in a terminal)
set -eu
name=zorvane-kl-launcher
data_home=${XDG_DATA_HOME:-}
case $data_home in /*) ;; *) data_home=$HOME/.local/share ;; esac
app_dir=$data_home/$name
data_dir="$data_home/Zorvane/KL Launcher"

remove_data=""
case ${1:-} in
  --remove-data) remove_data=yes ;;
  --keep-data) remove_data=no ;;
  "") ;;
  *) echo "usage: $0 [--remove-data | --keep-data]" >&2; exit 2 ;;
esac

# A running launcher holds this lock; its files must not go from under it.
lock=${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}}/Zorvane-KL-Launcher.lock
if [ -f "$lock" ] && command -v flock >/dev/null && ! flock -n "$lock" true; then
  echo "Лоадер Zorvane KL сейчас запущен. Закройте его и повторите удаление." >&2
  exit 1
fi

if [ -z "$remove_data" ]; then
  remove_data=no
  if [ -d "$data_dir" ] && [ -t 0 ]; then
    printf 'Удалить также настройки и сохранённый вход лоадера? Файлы игры останутся. [y/N] '
    read -r answer || answer=""
    case $answer in [yYдД]*) remove_data=yes ;; esac
  fi
fi

# Only the launcher's own files: a game folder chosen inside the program folder stays whole.
# The dotted copies are those of an install that was cut short.
for file in ZorLauncher ZorLauncher.new ZorLauncher.old launcher.json selftest.log selftest.log.tmp uninstall.sh \
            .ZorLauncher.new .uninstall.sh.new .launcher.json.new; do
  rm -f "$app_dir/$file"
done
rmdir "$app_dir" 2>/dev/null || true
rm -f "$data_home/applications/$name.desktop" "$data_home/icons/hicolor/256x256/apps/$name.png"
# The folders install.sh made, when nothing else is in them.
for dir in applications icons/hicolor/256x256/apps icons/hicolor/256x256 icons/hicolor icons; do
  rmdir "$data_home/$dir" 2>/dev/null || true
done
if [ "$remove_data" = yes ]; then
  rm -rf "$data_dir"
  rmdir "$data_home/Zorvane" 2>/dev/null || true
fi
echo "Лоадер Zorvane KL удалён."
[ "$remove_data" = yes ] || [ ! -d "$data_dir" ] || echo "Настройки и сохранённый вход остались в $data_dir"
