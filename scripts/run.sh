#!/usr/bin/env bash
# Installs the dependencies, builds, and starts the front panel; arguments go to vantrel.
set -euo pipefail
top="$(cd -P "$(dirname "$0")/.." && pwd)"
"$top/scripts/deps.sh" >&2
# The build talks on standard error: standard output is the front panel's.
BUILD_DIR="$top/build" BUILD_TARGETS="vantrel vantrel-board vantrel-plot" "$top/scripts/build.sh" >&2
exec "$top/build/vantrel" "$@"
