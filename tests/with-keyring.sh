#!/usr/bin/env bash
# Runs a command in a private D-Bus session with an unlocked gnome-keyring (the Secret Service) and
# a throw-away HOME and XDG folders. Ends the keyring daemon and removes the folders afterwards.
# Never waits forever: the whole run is bounded by KEYRING_TIMEOUT seconds (default 120).
#   usage: tests/with-keyring.sh <command> [args...]
set -euo pipefail

if [[ "${1:-}" == "--inside" ]]; then
  shift
  # The login keyring is created with this password and unlocked at once; nothing prompts.
  printf 'test' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring=$!
  trap 'kill "$keyring" 2>/dev/null || true; wait "$keyring" 2>/dev/null || true' EXIT
  ready=0
  for _ in $(seq 100); do
    kill -0 "$keyring" 2>/dev/null || break
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
      ready=1
      break
    fi
    sleep 0.1
  done
  if [[ $ready != 1 ]]; then
    echo "with-keyring: the Secret Service did not come up" >&2
    exit 1
  fi
  rc=0
  "$@" || rc=$?
  exit "$rc"
fi

for tool in dbus-run-session gnome-keyring-daemon dbus-send timeout; do
  command -v "$tool" >/dev/null || { echo "with-keyring: $tool is missing" >&2; exit 1; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tsd-keyring-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/run"
chmod 700 "$tmp/run"
export HOME="$tmp/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$tmp/run"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

# timeout signals its whole process group, so the bus, the keyring and the command all end.
rc=0
timeout --kill-after=5 "${KEYRING_TIMEOUT:-120}" dbus-run-session -- bash "$0" --inside "$@" || rc=$?
exit "$rc"
