#!/usr/bin/env bash
# make demo: the demo's program (tovrik-sightdeck-demo: the main program with every outside host
# routed to a loopback fake) against stand-ins of everything it talks to, with no network:
#   - fake_tovrik: the Tovrik service with its sign-in form, also publishing the release manifest
#     (signed with the demo's own update key: the check ends "up to date");
#   - fake_update: the update host, serving the installer that manifest names;
#   - fake_riot: Riot's web API and the content API, with 20 generated matches of the demo player;
#   - fake_riot_client: the Riot Client of the demo player and Riot's game services, where a match
#     is played once Start Valorant is pressed.
# The desktop's web browser of the demo's HOME is a demo browser: with a display a Chromium window
# that reaches only the Tovrik stand-in and trusts only its key; without a display the same page,
# approved on its own. Without a display the demo starts a virtual one, walks the steps itself and
# writes screenshots into build/demo/.
#
# Everything stays in the demo's folder (build/demo): the program's HOME (settings, log, match
# cache, web view data, a keyring of its own in a private D-Bus session), the matches, the fakes'
# certificates and the update key. Every stand-in ends with the program, also on Ctrl-C.
#   usage: scripts/demo.sh
# TSD_DEMO_BIN names the bin folder of a build that is already configured (a test build), in place
# of building the demo preset.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
key="RGAPI-demo"
name="Demo Player"
tag="EUW"
matches=20
# The demo player's id, in the form Riot's game services take.
puuid="5d3c2a4e-7b1f-4c8e-9a6d-2f0e1b3c4d5e"
# How long the match of Start Valorant stays in each phase, in seconds.
menus_s=${TSD_DEMO_MENUS_S:-10}
select_s=${TSD_DEMO_SELECT_S:-20}
match_s=${TSD_DEMO_MATCH_S:-60}

if [[ "${1:-}" != "--inside" ]]; then
  tools=(dbus-run-session gnome-keyring-daemon dbus-send minisign python3)
  if [[ -n "${DISPLAY:-}" ]]; then tools+=(chromium certutil); else tools+=(Xvfb openbox wmctrl xdotool import node); fi
  for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || { echo "demo: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
  done
  if [[ -z "${TSD_DEMO_BIN:-}" ]]; then
    cmake --preset demo >/dev/null
    cmake --build --preset demo -j "${JOBS:-$(nproc)}"
    export TSD_DEMO_BIN=$src/build/demo/bin
  fi
  # shellcheck source=/dev/null
  source "$TSD_DEMO_BIN/demo.env"
  mkdir -p "$root/home"
  # The matches are made again at each start; the cache in the HOME keeps what was played.
  # The same matches in the web API's dialect (fake_riot) and in the game services' (the live view's
  # way to them, without a key).
  rm -rf "$root/data" "$root/data-services"
  for dialect in api services; do
    out=$root/data
    [[ "$dialect" == services ]] && out=$root/data-services
    "$TSD_DEMO_BIN/gen_matches" --out "$out" --count "$matches" --name "$name" --tag "$tag" --puuid "$puuid" \
      --seed 29 --dialect "$dialect" >/dev/null
  done

  # A runtime folder of its own: the program's single-instance slot is there, so a copy the user
  # runs elsewhere never takes the demo's start over.
  run=$(mktemp -d "${TMPDIR:-/tmp}/tsd-demo-XXXXXX")
  chmod 700 "$run"
  trap 'rm -rf "$run"' EXIT
  export HOME="$root/home" XDG_RUNTIME_DIR="$run"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  # The private session runs in a process group of its own, so Ctrl-C reaches this shell alone
  # and the demo ends in order: the program first (while its display, its session bus and the
  # stand-ins are still there), then the rest. A Ctrl-C sent to each process at once would take
  # the display and the bus away from the program before it could close.
  set -m
  dbus-run-session -- bash "$0" --inside </dev/null &
  session=$!
  set +m
  stop_session() {
    if [[ -s "$run/inside.pid" ]]; then
      kill -TERM "$(cat "$run/inside.pid")" 2>/dev/null
    else
      kill -TERM -- "-$session" 2>/dev/null  # not started yet: nothing to end in order
    fi
    return 0
  }
  trap stop_session INT TERM
  rc=0
  # A trapped signal ends a wait; the session is then waited for again until it has ended.
  while true; do
    wait "$session" && rc=0 || rc=$?
    kill -0 "$session" 2>/dev/null || break
  done
  exit "$rc"
fi

# --- inside the private session ------------------------------------------------------------------
# shellcheck source=/dev/null
source "$TSD_DEMO_BIN/demo.env"
bin=$TSD_DEMO_BIN
run=$XDG_RUNTIME_DIR
echo $$ >"$run/inside.pid"
pids=()
app=""
stop_all() {
  local i
  # The program first, while its display and the stand-ins are still there to see it close.
  if [[ -n "$app" ]]; then
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
  fi
  if [[ -s "$run/browser.pid" ]]; then kill "$(cat "$run/browser.pid")" 2>/dev/null || true; fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do wait "${pids[i]}" 2>/dev/null || true; done
}
trap stop_all EXIT
# The outer shell passes Ctrl-C on as TERM; stop_all then ends everything, the program first.
trap 'exit 130' INT TERM

say() { echo "demo: $*"; }
fail() { echo "demo: $*" >&2; exit 1; }

# Starts a fake program in the background; its one ready line lands in $run/<label>.json.
start_fake() {
  local label=$1
  shift
  "$@" --ready-file "$run/$label.json" >"$run/$label.out" 2>&1 &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 300); do
    [[ -s "$run/$label.json" ]] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$run/$label.out" >&2
  fail "the $label stand-in did not start"
}
ready_value() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$run/$1.json" "$2"; }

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

# The client version fake_riot's content API names: the game services want it on every request.
client_version="release-09.00-shipping-1-0000001"

# Fresh CAs at each start; the program trusts their bundle.
rm -rf "$root/pki"
mkdir -p "$root/pki" "$root/update"
game="$run/game.json"
start_fake riot-client "$bin/fake_riot_client" --data-home "$XDG_DATA_HOME" --services-port "$services_port" \
  --pki "$root/pki/riot" --puuid "$puuid" --region eu --game-name "$name" --matches "$root/data-services" \
  --client-version "$client_version" --request-log "$run/client.jsonl" --state-file "$game"
client=${pids[-1]}
start_fake riot "$bin/fake_riot" --matches "$root/data" --key "$key" --port "$riot_port" --pki "$root/pki/riot" \
  --reuse-pki 1
riot=${pids[-1]}

# The update: an installer that installs nothing, signed with the demo's key (the trusted comment
# names its version), and a manifest naming the version that runs, so the check finds it current.
printf '#!/bin/sh\necho "Tovrik Sightdeck demo installer: nothing to install"\n' >"$root/update/setup.sh"
minisign -S -s "$update_key" -m "$root/update/setup.sh" -x "$root/update/setup.sh.minisig" \
  -t "version:$version" </dev/null >/dev/null
python3 - "$root/update" "$version" "$update_port" <<'EOF'
import json, os, sys
folder, version, port = sys.argv[1:]
with open(os.path.join(folder, "setup.sh.minisig"), encoding="utf-8") as f:
    signature = f.read()
with open(os.path.join(folder, "latest.json"), "w", encoding="utf-8") as f:
    json.dump({"version": version, "url": f"https://127.0.0.1:{port}/download/tovrik-sightdeck-{version}-setup.sh",
               "signature": signature}, f)
EOF
start_fake update "$bin/fake_update" --manifest "$root/update/latest.json" --installer "$root/update/setup.sh" \
  --port "$update_port" --pki "$root/pki/update"
start_fake tovrik "$bin/fake_tovrik" --port "$service_port" --pki "$root/pki/tovrik" --host "$service_host" \
  --email "demo@tovrik.test" --name "$name" --manifest "$root/update/latest.json" --request-log "$run/tovrik.jsonl"
cat "$root/pki/riot/ca.pem" "$root/pki/update/ca.pem" "$root/pki/tovrik/ca.pem" >"$root/pki/bundle.pem"
spki=$(ready_value tovrik spki)

# The demo browser: the default http and https handler of the demo HOME.
headless=0
[[ -z "${DISPLAY:-}" ]] && headless=1
browser="$root/demo-browser.sh"
{
  echo '#!/bin/sh'
  echo "# The demo's web browser: reaches only the Tovrik stand-in on 127.0.0.1:$service_port, trusting its key alone."
  echo "echo \$\$ >'$run/browser.pid'"
  if ((headless)); then
    echo "echo 'demo: no display, so the demo browser opens the Tovrik sign-in page on its own and approves it'"
    printf "exec node '%s' --out '%s' --shots '%s' --names demo-sign-in.png,demo-signed-in.png --spki '%s' --map 'MAP %s:443 127.0.0.1:%s' \"\$1\" >>'%s' 2>&1\n" \
      "$src/tests/e2e/signin_browser.mjs" "$root/browser" "$root" "$spki" "$service_host" "$service_port" "$root/browser/output.txt"
  else
    echo "echo 'demo: the demo browser shows the Tovrik sign-in page: press \"Continue as ...\"'"
    # Only flags Chromium supports (it warns of any that redirects hosts or lets a key pass on its
    # own): an address on the service's host opens at the stand-in's own address; every other host
    # goes through the stand-in as a proxy, which forwards nothing (loopback, where the program's
    # sign-in callback listens, stays direct); the stand-in's certificate is trusted in the NSS
    # database of the demo HOME (below). As root Chromium runs only without its sandbox; with
    # --test-type, the switch test harnesses start it with, it shows no warning bar for that.
    sandbox=""
    [[ "$(id -u)" == 0 ]] && sandbox="--no-sandbox --test-type"
    # shellcheck disable=SC2016  # expanded by the browser script
    printf 'case "$1" in\n  %s*) set -- "%s${1#%s}" ;;\nesac\n' \
      "'https://$service_host/'" "https://127.0.0.1:$service_port/" "https://$service_host/"
    printf "exec chromium %s --user-data-dir='%s' --no-first-run --no-default-browser-check --disable-background-networking --disable-sync --proxy-server='https://127.0.0.1:%s' --new-window \"\$1\" >/dev/null 2>&1\n" \
      "$sandbox" "$root/chromium" "$service_port"
  fi
} >"$browser"
chmod 755 "$browser"
if ((!headless)); then
  # The stand-in's certificate, as a trusted peer (a server certificate trusted for itself, no
  # CA): the only one the demo browser adds to what it trusts. Made again with each fresh one.
  nssdb="$HOME/.pki/nssdb"
  rm -rf "$nssdb"
  (umask 077 && mkdir -p "$nssdb")
  certutil -N -d "sql:$nssdb" --empty-password >/dev/null
  certutil -A -d "sql:$nssdb" -n "Tovrik stand-in" -t "P,," -i "$root/pki/tovrik/server.pem" >/dev/null
fi
mkdir -p "$root/browser" "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
rm -f "$root/browser/result.json"
printf '[Desktop Entry]\nType=Application\nName=Demo browser\nExec=%s %%u\nNoDisplay=true\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n' \
  "$browser" >"$XDG_DATA_HOME/applications/tsd-demo-browser.desktop"
printf '[Default Applications]\nx-scheme-handler/https=tsd-demo-browser.desktop\nx-scheme-handler/http=tsd-demo-browser.desktop\n' \
  >"$XDG_CONFIG_HOME/mimeapps.list"

# The game: the Riot Client runs, VALORANT does not until Start Valorant asks for it.
set_game() {
  python3 - "$game" "$@" <<'EOF'
import json, os, sys
path, state = sys.argv[1], sys.argv[2]
if state == "closed":
    value = {"presences": {"presences": []}, "liveMatch": None}
else:
    private = {"sessionLoopState": state, "queueId": "competitive"}
    live = None
    if state == "INGAME":
        with open(sys.argv[3], encoding="utf-8") as f:
            doc = json.load(f)
        map_id = doc["matchInfo"].get("mapId", "/Game/Maps/Ascent/Ascent")
        private.update({"matchMap": map_id, "partyOwnerMatchScoreAllyTeam": 0, "partyOwnerMatchScoreEnemyTeam": 0})
        live = {"MatchID": doc["matchInfo"]["matchId"], "MapID": map_id,
                "Players": [{"Subject": p["subject"], "TeamID": p.get("teamId", "Blue"),
                             "CharacterID": p.get("characterId", ""),
                             "PlayerIdentity": {"AccountLevel": p.get("accountLevel", 100)}} for p in doc["players"]]}
    value = {"presences": None, "private": private, "liveMatch": live}
with open(path + ".tmp", "w", encoding="utf-8") as f:
    json.dump(value, f)
os.replace(path + ".tmp", path)
EOF
  kill -HUP "$client"
}
set_game closed

# One match of the demo player, played after Start Valorant: menus, agent select, the match, then
# its record reaches Riot's web API.
play_match() {
  # Waits in the shell itself (a read that times out), so no sleep outlives it when it is ended.
  exec 9<> <(:)
  pause() { read -rt "$1" -u 9 || true; }
  local launch='"path":"/product-launcher/v1/products/valorant/patchlines/live"'
  until grep -q "$launch" "$run/client.jsonl" 2>/dev/null; do pause 0.5; done
  local played="$run/played" seed dialect
  seed=$(date +%s)
  rm -rf "$played"
  for dialect in api services; do
    "$bin/gen_matches" --out "$played/$dialect" --count 1 --seed "$seed" --name "$name" --tag "$tag" --puuid "$puuid" \
      --dialect "$dialect" --newest-ms "$(((seed + menus_s + select_s) * 1000))" >/dev/null
  done
  local file
  file=$(basename "$(ls "$played"/api/matches/*.json | head -n 1)")
  say "VALORANT starts: ${menus_s} s in the menus, ${select_s} s in agent select, then a ${match_s} s match"
  set_game MENUS
  pause "$menus_s"
  say "agent select"
  set_game PREGAME
  pause "$select_s"
  say "the match is on (${match_s} s): the live view and the overlay show it"
  set_game INGAME "$played/services/matches/$file"
  pause "$match_s"
  mv "$played/api/matches/$file" "$root/data/matches/"
  mv "$played/services/matches/$file" "$root/data-services/matches/"
  kill -HUP "$riot"
  set_game MENUS
  say "the match is over; Riot's web API and the game services have it now, and the next analysis counts it"
}
play_match &
pids+=($!)

cat <<EOF
demo: stand-ins on 127.0.0.1: Riot's web API and content API ($matches matches of $name#$tag), the Tovrik
      service ($service_host), the update host, the Riot Client and Riot's game services
demo: 1. press "Login with Tovrik"; the demo browser signs you in as $name
      2. in Setup enter   Riot API key: $key
                          Riot ID:      $name#$tag
                          Region:       eu
         and switch on the live client view
      3. in the Overview choose "last 20" (or press Analyze)
      4. press "Start Valorant" above the views: a match is played (${menus_s} s menus, ${select_s} s agent select,
         ${match_s} s in game), with the live view and the overlay; afterwards the Overview counts it
demo: the program's files are in $HOME
EOF

export NO_AT_BRIDGE=1
exe=$bin/tovrik-sightdeck-demo
if ((!headless)); then
  # In the background, so a TERM from the outer shell is handled at once.
  "$exe" &
  app=$!
  rc=0
  wait "$app" || rc=$?
  app=""
  exit "$rc"
fi

# --- without a display: a virtual one, and the steps walked by the demo itself -------------------
say "no display; starting a virtual one, and the demo walks the steps itself"
# A display number of its own at random (another when that one is taken): a server in a PID
# namespace of its own takes other servers' lock files in /tmp for stale.
number=""
for _ in $(seq 20); do
  try=$((1000 + RANDOM % 49000))
  rm -f "$run/display"
  Xvfb ":$try" -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$run/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do
    [[ -s "$run/display" ]] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  if [[ "$(cat "$run/display" 2>/dev/null)" == "$try" ]]; then number=$try; pids+=("$xvfb"); break; fi
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
done
[[ -n "$number" ]] || fail "no virtual display could be started"
export DISPLAY=":$number"
openbox >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 300); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done

# What a user types into Setup.
python3 - "$XDG_CONFIG_HOME/net.tovrik.sightdeck" "$name#$tag" <<'EOF'
import json, os, sys
folder, riot_id = sys.argv[1:]
os.makedirs(folder, mode=0o700, exist_ok=True)
path = os.path.join(folder, "settings.json")
try:
    with open(path, encoding="utf-8") as f:
        values = json.load(f)
except (OSError, ValueError):
    values = {}
values.update({"riotId": riot_id, "riotRegion": "eu", "liveEnabled": True})
with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w", encoding="utf-8") as f:
    json.dump(values, f, indent=2, sort_keys=True)
EOF
printf '%s\n' "$key" | "$bin/e2e_seed" secret-set riotKey >/dev/null

log="$XDG_CONFIG_HOME/net.tovrik.sightdeck/logs/app.log"
since=0
[[ -f "$log" ]] && since=$(wc -l <"$log")
# Records of this run, one JSON object a line.
records() { tail -n +"$((since + 1))" "$log" 2>/dev/null || true; }
# Waits up to $2 seconds for a record of this run matching the python condition $1 (on `r`).
wait_record() {
  local cond=$1 limit=$2 i
  for ((i = 0; i < limit * 2; i++)); do
    if records | python3 -c "
import json, sys
for line in sys.stdin:
    try:
        r = json.loads(line)
    except ValueError:
        continue
    if $cond:
        sys.exit(0)
sys.exit(1)"; then return 0; fi
    kill -0 "$app" 2>/dev/null || fail "tovrik-sightdeck ended"
    sleep 0.5
  done
  fail "waited ${limit} s for: $cond"
}
main_window() { xdotool search --onlyvisible --name '^Tovrik Sightdeck$' 2>/dev/null | head -n 1; }
click() {
  local win
  win=$(main_window)
  xdotool windowactivate --sync "$win" 2>/dev/null || true
  xdotool mousemove --window "$win" "$1" "$2" click 1
}
# A window by its id, or "root": the whole screen, as the player sees it with every window on it.
shot() { sleep "${3:-2}"; import -window "$1" "$root/$2"; say "screenshot: $root/$2"; }

"$exe" &
app=$!
pids+=($app)
wait_record 'r.get("step") == "auth:restore"' 60
win=""
for _ in $(seq 100); do win=$(main_window); [[ -n "$win" ]] && break; sleep 0.1; done
[[ -n "$win" ]] || fail "the main window did not show"
shot "$win" demo-start.png
# 1. Login with Tovrik (the sign-in screen's button in the 1180 x 820 window).
click 590 366
wait_record 'r.get("step") == "auth:signed-in"' 120
# 3. The Overview's count: "last 20" (two steps down the list from "last 6").
sleep 2
click 300 131
xdotool key Down Down Return
wait_record 'r.get("step") == "riot:analyze" and r.get("ok") and r.get("matches") == 20' 180
shot "$(main_window)" demo-overview.png 3
# 4. Start Valorant, then the match plays.
for _ in $(seq 8); do
  click 452 34
  grep -q '"path":"/product-launcher/' "$run/client.jsonl" 2>/dev/null && break
  sleep 5
done
wait_record 'r.get("step") == "overlay:toggle" and r.get("visible") is True' $((menus_s + select_s + 90))
overlay=""
for _ in $(seq 300); do
  for w in $(xdotool search --onlyvisible --pid "$app" 2>/dev/null); do
    [[ "$w" == "$(main_window)" ]] && continue
    xdotool getwindowgeometry "$w" | grep -q 'Geometry: 320x580' && overlay=$w
  done
  [[ -n "$overlay" ]] && break
  sleep 0.1
done
[[ -n "$overlay" ]] || fail "the overlay did not show"
shot "$overlay" demo-overlay.png 5
# The main window with the overlay over it: the screen, since a capture of the main window alone
# shows a black block where the overlay (a window of its own) lies.
shot root demo-live.png 0
wait_record 'r.get("step") == "overlay:toggle" and r.get("visible") is False' $((match_s + 90))
wait_record 'r.get("step") == "riot:analyze" and r.get("ok") and r.get("source") != "none" and r.get("at", "") > "'"$(date -u +%Y-%m-%dT%H:%M:%S)"'"' 120
shot "$(main_window)" demo-after-match.png 3
say "done: the program keeps running on $DISPLAY (Ctrl-C ends it and every stand-in)"
rc=0
wait "$app" || rc=$?
app=""
exit "$rc"
