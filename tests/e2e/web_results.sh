#!/usr/bin/env bash
# The results store through the web panel's API. Usage: web_results.sh BUILD_DIR
set -euo pipefail
build="$1"
exec python3 "$(dirname "$0")/../web/results_api_test.py" "$build/vantrel"
