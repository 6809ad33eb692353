#!/usr/bin/env bash
# The web panel's high-level API over the command model, and its OpenAPI
# description, on a headless run. Usage: web_control.sh BUILD_DIR
set -euo pipefail
build="$1"
here="$(dirname "$0")"
exec python3 "$here/../web/control_api_test.py" "$build/vantrel" "$here/../.."
