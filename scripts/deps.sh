#!/usr/bin/env bash
# Installs what a command of the project needs on Debian 12 (run as root or
# with sudo available). Does nothing when everything is there.
# Usage: deps.sh [run|package|test]
#   run      building the programs with their manual pages, and running them
#   package  that, and making the Debian package
#   test     that, and every test (the default)
set -euo pipefail

run=(
  build-essential cmake pkg-config help2man
  libsdl2-dev libfftw3-dev libpng-dev libserialport-dev libcli11-dev libboost-dev nlohmann-json3-dev
  libsqlite3-dev libpq-dev
)
package=("${run[@]}" dpkg-dev file)
test=(
  "${package[@]}"
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xdotool tmux socat ser2net iproute2 git
  clang libclang-rt-14-dev chromium
  man-db lintian desktop-file-utils python3-junitparser python3-pyvisa python3-pyvisa-py sqlite3 postgresql
)
purpose="${1:-test}"
case "$purpose" in
run) packages=("${run[@]}") ;;
package) packages=("${package[@]}") ;;
test) packages=("${test[@]}") ;;
*) echo "usage: deps.sh [run|package|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
# Node and npm run the web panel's browser test; any install of them will do.
if [ "$purpose" = test ] && ! { command -v node && command -v npm; } >/dev/null; then missing+=(nodejs npm); fi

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
[ "$purpose" = test ] || exit 0
web_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/web"
installed="$web_tests/node_modules/.package-lock.json"
if [ ! -f "$installed" ] || [ "$web_tests/package-lock.json" -nt "$installed" ]; then
  (cd "$web_tests" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi
