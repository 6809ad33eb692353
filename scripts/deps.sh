#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12 (run as root
# or with sudo available). Does nothing when everything is there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libsdl2-dev libfftw3-dev libpng-dev libserialport-dev libcli11-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xdotool tmux socat ser2net iproute2
  clang libclang-rt-14-dev
  libboost-dev nlohmann-json3-dev chromium
  help2man man-db dpkg-dev lintian desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
# Node and npm run the web panel's browser test; any install of them will do.
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# puppeteer-core and ws for the web panel's browser test and load run, exactly
# as the lock file pins them (puppeteer-core drives Debian's chromium and
# downloads no browser).
web_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/web"
installed="$web_tests/node_modules/.package-lock.json"
if [ ! -f "$installed" ] || [ "$web_tests/package-lock.json" -nt "$installed" ]; then
  (cd "$web_tests" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi
