#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12. Safe to run again: it installs
# only what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  nlohmann-json3-dev libsimdjson-dev libcurl4-openssl-dev libcpp-httplib-dev libssl-dev
  libbrotli-dev brotli libzip-dev libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev
  libx11-dev libx11-xcb-dev libxi-dev libxext-dev libxtst-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
  gnome-keyring dbus dbus-x11 xvfb xauth openbox xdotool x11-utils x11-xkb-utils imagemagick chromium libnss3-tools
  openssl ca-certificates python3 wmctrl iproute2 util-linux systemd minisign
  python3-gi gir1.2-atspi-2.0 gir1.2-gtk-3.0 at-spi2-core xcompmgr mutter kwin-x11 weston xwayland desktop-file-utils
  libglib2.0-bin zlib1g-dev
  clang-16 libclang-rt-16-dev llvm-16 clang-format-16
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The machine may bring its own Node.js; Debian's is used only when there is none.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
fi

# Page tests drive the machine's own Chromium; no browser is downloaded. ESLint checks the page
# scripts (scripts/lint.sh).
if [ -f tests/pages/package.json ] &&
  { [ ! -d tests/pages/node_modules/playwright-core ] || [ ! -d tests/pages/node_modules/eslint ]; }; then
  (cd tests/pages && npm ci --no-audit --no-fund --loglevel=error)
fi
