#!/usr/bin/env bash
# Runs one end-to-end test script inside its own D-Bus session with a throw-away HOME, so that
# nothing the program or the toolkit starts touches the real user's files or outlives the test.
set -euo pipefail
script=$1; shift
scratch=$(mktemp -d /tmp/tsd-e2e.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS DISPLAY
exec timeout --kill-after=10 500 dbus-run-session -- python3 "$script" "$@"
