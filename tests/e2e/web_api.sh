#!/usr/bin/env bash
# The web panel's endpoints, access rules and bad input, on paced headless
# runs. Usage: web_api.sh BUILD_DIR
set -euo pipefail
build="$1"
exec python3 "$(dirname "$0")/../web/api_test.py" "$build/vantrel"
