#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks it the way a Debian user meets it: lintian finds no error,
# dpkg installs it, the desktop entry validates and is the default handler of vorlix: addresses and .vorlix
# backups, and dpkg removes every file again. Installing needs root: without it the test is skipped (exit 77),
# except in CI, where it fails.
set -euo pipefail
build="$1"

if [ "$(id -u)" -ne 0 ]; then
  if [ "${CI:-}" = "true" ]; then echo "FAIL: installing the package needs root, and CI must run this test"; exit 1; fi
  echo "SKIP: installing the package needs root"
  exit 77
fi
for tool in cpack dpkg dpkg-deb lintian desktop-file-validate xdg-mime; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (tools/setup installs it)"; exit 1; }
done
if dpkg-query -W -f='${Status}' vorlix 2>/dev/null | grep -q installed; then
  echo "FAIL: a vorlix package is installed already; it is left alone"
  exit 1
fi

work="$(mktemp -d /tmp/vorlix-package-XXXXXX)"
installed=""
cleanup() {
  [ -n "$installed" ] && dpkg -r vorlix >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb="$(ls "$work"/vorlix_*.deb)"

lintian "$deb" 2>/dev/null | tee "$work/lintian.txt"
if grep -q '^E:' "$work/lintian.txt"; then echo "FAIL: lintian reports errors"; exit 1; fi

dpkg -i "$deb"
installed=yes
desktop-file-validate /usr/share/applications/de.vorlix.companion.desktop
[ -x /usr/bin/vorlix ] || { echo "FAIL: /usr/bin/vorlix is not installed"; exit 1; }
# The installed program finds its application module: without a display it fails the way such a start fails.
mkdir -m 700 "$work/run"
said="$(env -i HOME="$work/home" XDG_RUNTIME_DIR="$work/run" PATH=/usr/bin:/bin /usr/bin/vorlix 2>&1 || true)"
case "$said" in
  *"cannot load the application module"*) echo "FAIL: the installed program misses its module: $said"; exit 1 ;;
  *"Fehler beim Starten der Vorlix-Anwendung: "*) ;;
  *) echo "FAIL: the installed program without a display said: $said"; exit 1 ;;
esac

# The system's choice only: no user settings, no desktop of its own.
mkdir -p "$work/home"
for type in x-scheme-handler/vorlix application/x-vorlix; do
  got="$(env -u XDG_CURRENT_DESKTOP HOME="$work/home" XDG_CONFIG_HOME="$work/home" XDG_DATA_HOME="$work/home" \
         xdg-mime query default "$type")"
  [ "$got" = "de.vorlix.companion.desktop" ] || { echo "FAIL: $type opens with '$got'"; exit 1; }
done

files="$(dpkg -L vorlix)"
dpkg -r vorlix
installed=""
if dpkg-query -W -f='${Status}' vorlix 2>/dev/null | grep -q 'installed\|config-files'; then
  echo "FAIL: vorlix is still known to dpkg after its removal"; exit 1
fi
while IFS= read -r f; do
  if [ -f "$f" ]; then echo "FAIL: $f is left after the removal"; exit 1; fi
done <<<"$files"
echo "package: built, checked, installed and removed"
