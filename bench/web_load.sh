#!/usr/bin/env bash
# Load run of the web panel: 50 WebSocket viewers on loopback for 60 s (see
# tests/web/load.mjs). Usage: bench/web_load.sh [BUILD_DIR] [VIEWERS] [SECONDS]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$top/build}"
node "$top/tests/web/load.mjs" "$build/vantrel" "${2:-50}" "${3:-60}"
