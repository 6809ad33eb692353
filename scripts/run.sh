#!/usr/bin/env bash
# Installs the dependencies, builds, and starts the front panel; arguments go to vantrel.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/deps.sh"
BUILD_DIR="$top/build" "$top/scripts/build.sh"
exec "$top/build/vantrel" "$@"
