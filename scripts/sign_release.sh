#!/usr/bin/env bash
# Signs a setup program as a release and writes its update manifest:
#   sign_release.sh <setup program> <version> <minisign secret key> <download address> <out folder>
# The out folder gets tovrik-sightdeck-setup, its signature tovrik-sightdeck-setup.minisig (the
# trusted comment names the version, "version:<v>", which the update flow checks) and latest.json
# {"version", "url", "signature"}, to publish at the update manifest address.
set -euo pipefail
if [ $# -ne 5 ]; then
  echo "usage: $0 <setup program> <version> <secret key> <download address> <out folder>" >&2
  exit 64
fi
setup=$1 version=$2 key=$3 url=$4 out=$5
if ! [[ "$version" =~ ^v?[0-9]+\.[0-9]+\.[0-9]+([-+][0-9A-Za-z.+-]*)?$ ]]; then
  echo "sign_release: not a version: $version" >&2
  exit 64
fi
mkdir -p -- "$out"
cp -- "$setup" "$out/tovrik-sightdeck-setup"
comment=$(printf 'timestamp:%s\tfile:tovrik-sightdeck-setup\tversion:%s' "$(date +%s)" "$version")
minisign -S -s "$key" -m "$out/tovrik-sightdeck-setup" -x "$out/tovrik-sightdeck-setup.minisig" -t "$comment"
python3 - "$version" "$url" "$out/tovrik-sightdeck-setup.minisig" "$out/latest.json" <<'PY'
import json, sys
version, url, sig, manifest = sys.argv[1:]
with open(sig, encoding="utf-8") as f:
    signature = f.read()
with open(manifest + ".tmp", "w", encoding="utf-8") as f:
    json.dump({"version": version, "url": url, "signature": signature}, f, indent=2)
    f.write("\n")
import os
os.replace(manifest + ".tmp", manifest)
PY
echo "release $version: $out/tovrik-sightdeck-setup, $out/tovrik-sightdeck-setup.minisig, $out/latest.json"
