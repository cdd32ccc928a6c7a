#!/usr/bin/env bash
# Installs what building and testing Quorvel needs: Debian packages, then the
# interface's npm packages. Idempotent; quick when everything is present.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config ninja-build
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libsqlite3-dev sqlite3 nlohmann-json3-dev libsodium-dev libbrotli-dev
  libcurl4-openssl-dev libcpp-httplib-dev libgtest-dev
  xvfb openbox xdotool wmctrl x11-utils x11-apps imagemagick minisign
  chromium default-jre-headless
  epubcheck libreoffice-writer-nogui python3-docx fonts-liberation
  fonttools python3-brotli
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lock changed since the last install.
if [ -f package-lock.json ]; then
  stamp=node_modules/.qv-lock-hash
  want=$(sha256sum package-lock.json | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    count=$(node -e 'const l = require("./package-lock.json"); console.log(Object.keys(l.packages ?? {}).filter((k) => k !== "").length)')
    echo "setup: npm ci — installing the interface's $count npm packages from package-lock.json into node_modules (a few minutes the first time)"
    npm ci --no-audit --no-fund --loglevel=error
    echo "$want" > "$stamp"
  fi
fi
