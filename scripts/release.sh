#!/usr/bin/env bash
# make release VERSION=<v> KEY=<minisign secret key> [PUBKEY=<its public key file>] [URL=<download address>]
# Builds the setup program of version <v> in build/release-<v>, trusting PUBKEY (default: KEY
# with .pub for .key) for later updates, and signs it with KEY into build/releases/<v>/.
set -euo pipefail
version=${1:?VERSION} key=${2:?KEY} pubkey=${3:-} url=${4:-}
[ -n "$pubkey" ] || pubkey="${key%.key}.pub"
[ -n "$url" ] || url="https://tovrik.net/valorant/releases/$version/tovrik-sightdeck-setup"
[ -f "$key" ] || { echo "release: no secret key $key" >&2; exit 64; }
[ -f "$pubkey" ] || { echo "release: no public key $pubkey (PUBKEY=...)" >&2; exit 64; }
dir="build/release-$version"
cmake --preset release -B "$dir" -DTSD_VERSION="$version" -DTSD_UPDATE_PUBKEY="$(base64 -w0 "$pubkey")" >/dev/null
cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target installer
bash "$(dirname "$0")/sign_release.sh" "$dir/bin/tovrik-sightdeck-setup" "$version" "$key" "$url" "build/releases/$version"
