#!/usr/bin/env bash
# The web panel's Bode plot in headless chromium: bands, flagged steps and the
# unwrapped phase of a low-pass sweep. Usage: web_bode.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/../support/browser.sh"
browser_test bode_test.mjs "$1"
