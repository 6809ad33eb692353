#!/usr/bin/env bash
# The web panel judging a sweep in headless chromium: the reference overlaid,
# the mask's band, the verdict and the markers beside the Bode plot, and
# /api/verdict and /api/export. Usage: web_decide.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/../support/browser.sh"
browser_test decide_test.mjs "$1"
