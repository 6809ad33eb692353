#!/usr/bin/env bash
# The web panel in headless chromium: layout, screen, keys, prompts, plots and
# downloads (tests/web/browser_test.mjs). Usage: web_browser.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/../support/browser.sh"
browser_test browser_test.mjs "$1"
