# Sourced by the installer tests after they define fail: the small release they serve and the
# checks on an installed launcher, the same on both systems.

# publish_small_release <publisher> <game folder to make> <content folder>
publish_small_release() {
  mkdir -p "$2/Data"
  head -c 300000 /dev/urandom >"$2/Data/world.pak"
  echo "settings=default" >"$2/config.ini"
  "$1" release "$2" "$3" --version 1.0.0 --exe config.ini --parts 1 >/dev/null 2>&1 || fail "zor-publish failed"
}

# selftest_passed <program folder> <exit code>: prints the installed launcher's selftest.log.
selftest_passed() {
  [ -f "$1/selftest.log" ] || fail "no selftest.log beside the installed launcher"
  tr -d '\r' <"$1/selftest.log"
  grep -q '^SELFTEST OK' "$1/selftest.log" && [ "$2" -eq 0 ] || fail "the self-test did not pass ($2)"
}

# game_sums <game folder>: its files with their SHA-256, to see that an uninstall left it alone.
game_sums() { (cd "$1" && find . -type f -exec sha256sum {} + | sort); }
