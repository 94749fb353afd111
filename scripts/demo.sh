#!/usr/bin/env bash
# make demo: the program of the demo build (every outside host routed to 127.0.0.1:47443, with the
# CA of build/demo/pki trusted) against fake_riot, the loopback fake of Riot's web API and the
# content API, which serves generated matches of one sample Riot ID. Needs no network.
#
# Everything stays under build/demo: the program's HOME (settings, log, match cache, web view
# data), the generated matches, the fake's certificates and a keyring of its own. The program
# always runs in a private D-Bus session with its own gnome-keyring, so the key typed into Setup
# never replaces a Riot key in the user's real keyring. Without a display it starts a virtual one
# and writes a screenshot of the main window to build/demo-screenshot.png once the page is ready.
#   usage: scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/demo
port=47443
key="RGAPI-demo"
riot_id="Demo Player#EUW"

if [[ "${1:-}" != "--inside" ]]; then
  for tool in dbus-run-session gnome-keyring-daemon dbus-send; do
    command -v "$tool" >/dev/null || { echo "demo: $tool is missing" >&2; exit 1; }
  done

  cmake --preset demo >/dev/null
  cmake --build --preset demo -j "${JOBS:-$(nproc)}"

  if [[ ! -f "$build/data/matchlist.json" ]]; then
    "$build/bin/gen_matches" --out "$build/data" --count 30 --name "${riot_id%%#*}" --tag "${riot_id#*#}"
  fi

  mkdir -p "$build/home"
  # A runtime folder of its own: the program's single-instance slot is there, so a copy the user
  # runs elsewhere never takes the demo's start over.
  run=$(mktemp -d "${TMPDIR:-/tmp}/tsd-demo-XXXXXX")
  chmod 700 "$run"
  trap 'rm -rf "$run"' EXIT
  export HOME="$build/home" XDG_RUNTIME_DIR="$run"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  rc=0
  dbus-run-session -- bash "$0" --inside || rc=$?
  exit "$rc"
fi

# --- inside the private session ------------------------------------------------------------------
run=$XDG_RUNTIME_DIR
pids=()
stop_all() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do wait "${pids[i]}" 2>/dev/null || true; done
}
trap stop_all EXIT
# Programs started in the background ignore Ctrl-C, so the interrupt ends them through stop_all.
trap 'exit 130' INT TERM

# The demo keyring lives in the demo HOME with a throw-away password, so a key set in Setup is
# still there at the next demo.
printf 'demo' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    break
  fi
  sleep 0.1
done

# A fresh CA at the path the demo build trusts; its certificate names the production hosts.
rm -f "$run/fake.json"
"$build/bin/fake_riot" --matches "$build/data" --key "$key" --port "$port" --pki "$build/pki" \
  --ready-file "$run/fake.json" >"$run/fake.out" 2>&1 &
fake=$!
pids+=($fake)
for _ in $(seq 100); do
  [[ -s "$run/fake.json" ]] && break
  kill -0 "$fake" 2>/dev/null || break
  sleep 0.1
done
if [[ ! -s "$run/fake.json" ]]; then
  echo "demo: the fake Riot services did not start on 127.0.0.1:$port:" >&2
  cat "$run/fake.out" >&2
  exit 1
fi

cat <<EOF
demo: fake Riot web API and content API on 127.0.0.1:$port, serving $(ls "$build/data/matches" | wc -l) matches
demo: in Setup, enter
        Riot API key: $key
        Riot ID:      $riot_id
        Region:       eu
      (any other key is rejected, as an expired one is)
demo: the program's files are in $HOME
EOF

export NO_AT_BRIDGE=1
exe=$build/bin/tovrik-sightdeck
if [[ -n "${DISPLAY:-}" ]]; then
  rc=0
  "$exe" || rc=$?
  exit "$rc"
fi

echo "demo: no display; starting a virtual one"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$run/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [[ -s "$run/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(cat "$run/display")"
openbox >/dev/null 2>&1 &
pids+=($!)

"$exe" &
app=$!
pids+=($app)
log="$XDG_CONFIG_HOME/net.tovrik.sightdeck/logs/app.log"
ready_at=$(grep -c '"step":"app:ready"' "$log" 2>/dev/null || true)
# The page has loaded once this run reports ready; give it up to 30 s.
for _ in $(seq 300); do
  [[ "$(grep -c '"step":"app:ready"' "$log" 2>/dev/null || true)" -gt "${ready_at:-0}" ]] && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
if ! kill -0 "$app" 2>/dev/null; then
  rc=0
  wait "$app" || rc=$?
  echo "demo: tovrik-sightdeck ended with code $rc before its page was ready" >&2
  exit "$rc"
fi
# The first screen follows the ready report; give it a moment to be drawn.
sleep 2
out=$root/build/demo-screenshot.png
win=""
for _ in $(seq 100); do
  win=$(xdotool search --onlyvisible --name '^Tovrik Sightdeck$' 2>/dev/null | head -n 1 || true)
  [[ -n "$win" ]] && break
  sleep 0.1
done
if [[ -n "$win" ]]; then
  import -window "$win" "$out"
else
  import -window root "$out"
fi
echo "demo: screenshot of the main window in $out; the program keeps running on $DISPLAY (Ctrl-C ends it)"
rc=0
wait "$app" || rc=$?
exit "$rc"
