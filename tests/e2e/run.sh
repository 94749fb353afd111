#!/usr/bin/env bash
# Runs one end-to-end test script inside its own D-Bus session with a throw-away HOME, so that
# nothing the program or the toolkit starts touches the real user's files or outlives the test.
set -euo pipefail
# The program's single-instance slot is an abstract socket, which every process of the user in the
# same network namespace shares: a copy started by another test run or by hand would take the
# hand-over. So each run gets a network namespace of its own with only a loopback, where allowed.
if [[ -z "${TSD_E2E_NETNS:-}" ]] && command -v ip >/dev/null && unshare -n true 2>/dev/null; then
  export TSD_E2E_NETNS=1
  exec unshare -n -- bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
# The program ends every SnapKey.exe of the user at exit, and a process of any PID namespace below
# ours is in reach of such a kill: so each run also gets a PID namespace of its own, where a kill
# by name reaches only this test's processes. A shell is its first process, so orphans are reaped.
if [[ -z "${TSD_E2E_PIDNS:-}" ]] && unshare --pid --fork --mount-proc true 2>/dev/null; then
  export TSD_E2E_PIDNS=1
  exec unshare --pid --fork --mount-proc -- sh -c '"$@"; exit $?' sh bash "$0" "$@"
fi
script=$1; shift
scratch=$(mktemp -d /tmp/tsd-e2e.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS DISPLAY
# TSD_E2E_PYTHON: the interpreter, for a test that needs the system's own Python modules.
exec timeout --kill-after=10 1140 dbus-run-session -- "${TSD_E2E_PYTHON:-python3}" "$script" "$@"
