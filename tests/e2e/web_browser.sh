#!/usr/bin/env bash
# The web panel in headless chromium, driven by puppeteer-core (installed by
# scripts/deps.sh into tests/web/node_modules). Usage: web_browser.sh BUILD_DIR
set -euo pipefail
build="$1"
web="$(cd "$(dirname "$0")/../web" && pwd)"
if [ ! -d "$web/node_modules/puppeteer-core" ]; then
  echo "puppeteer-core is not installed: run scripts/deps.sh" >&2
  exit 1
fi
node "$web/browser_test.mjs" "$build/vantrel"
