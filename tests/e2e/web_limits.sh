#!/usr/bin/env bash
# What the web panel's server bounds, under load on loopback: slow, idle and
# stalled clients, WebSocket framing, keep-alive, IPv6 and names.
# Usage: web_limits.sh BUILD_DIR
set -euo pipefail
build="$1"
exec python3 "$(dirname "$0")/../web/limits_test.py" "$build/vantrel"
