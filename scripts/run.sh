#!/usr/bin/env bash
# Starts tovrik-sightdeck. Without a display it starts a virtual one (Xvfb with openbox), waits
# for the main page to load and writes a screenshot of the main window to build/screenshot.png.
set -euo pipefail
exe=$(realpath "$1")
out=$(realpath -m build/screenshot.png)

if [ -n "${DISPLAY:-}" ]; then
  exec "$exe"
fi

echo "run: no display; starting a virtual one"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>/tmp/tsd-display.$$ >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -s /tmp/tsd-display.$$ ] && break; sleep 0.1; done
export DISPLAY=":$(cat /tmp/tsd-display.$$)"
rm -f /tmp/tsd-display.$$
openbox >/dev/null 2>&1 &
wm=$!
trap 'kill $wm $xvfb 2>/dev/null || true' EXIT

"$exe" &
app=$!
log="${XDG_CONFIG_HOME:-$HOME/.config}/net.tovrik.sightdeck/logs/app.log"
# The page has loaded once it reports ready; give it up to 30 s.
for _ in $(seq 300); do
  if grep -q '"step":"app:ready"' "$log" 2>/dev/null && [ "$(tail -n 1 "$log")" ]; then break; fi
  kill -0 $app 2>/dev/null || break
  sleep 0.1
done
if ! kill -0 $app 2>/dev/null; then
  wait $app; code=$?
  echo "run: tovrik-sightdeck ended with code $code (another instance of it may be running for this user: it was shown instead)"
  exit $code
fi
sleep 1
win=""
for _ in $(seq 100); do
  win=$(xdotool search --onlyvisible --name '^Tovrik Sightdeck$' 2>/dev/null | head -n 1 || true)
  [ -n "$win" ] && break
  sleep 0.1
done
if [ -n "$win" ]; then
  import -window "$win" "$out"
else
  import -window root "$out"
fi
echo "run: screenshot of the main window in $out; the program keeps running on $DISPLAY (Ctrl-C ends it)"
wait $app
