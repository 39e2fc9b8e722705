#!/usr/bin/env bash
# Runs a command against a Secret Service of its own: gnome-keyring, unlocked with a test password, inside a
# private D-Bus session and a throw-away HOME, so that the machine's own keyring is never touched.
set -euo pipefail

if [[ "${1-}" != --inside ]]; then
  home=$(mktemp -d "${TMPDIR:-/tmp}/keyring-test.XXXXXX")
  trap 'rm -rf "$home"' EXIT
  export HOME="$home"
  export XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
  export XDG_RUNTIME_DIR="$home/run"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  # No prompt may reach a real desktop, and D-Bus activation must start nothing from the user's session.
  unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  status=0
  dbus-run-session -- "$0" --inside "$@" || status=$?
  exit "$status"
fi
shift

printf '%s' "test-password" | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >/dev/null 2>"$HOME/daemon.log" &
daemon=$!
trap 'kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true' EXIT

has_owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
for _ in $(seq 100); do
  has_owner && break
  kill -0 "$daemon" 2>/dev/null || break
  sleep 0.05
done
if ! has_owner; then
  echo "with_keyring: gnome-keyring-daemon did not come up" >&2
  cat "$HOME/daemon.log" >&2
  exit 1
fi

status=0
"$@" || status=$?
exit "$status"
