#!/usr/bin/env bash
# The web panel's Bode plot in headless chromium: bands, flagged steps and the
# unwrapped phase of a low-pass sweep. Usage: web_bode.sh BUILD_DIR
set -euo pipefail
build="$1"
web="$(cd "$(dirname "$0")/../web" && pwd)"
if [ ! -d "$web/node_modules/puppeteer-core" ]; then
  echo "puppeteer-core is not installed: run scripts/deps.sh" >&2
  exit 1
fi
node "$web/bode_test.mjs" "$build/vantrel"
