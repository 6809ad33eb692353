#!/usr/bin/env bash
# Installs what building and running need, builds the programs with what
# `cmake --install build` installs (profile-guided: see scripts/build.sh), and
# starts the front panel; arguments go to vantrel.
set -euo pipefail
top="$(cd -P "$(dirname "$0")/.." && pwd)"
"$top/scripts/deps.sh" run >&2
# The build talks on standard error: standard output is the front panel's.
BUILD_DIR="$top/build" BUILD_TARGETS=installable PGO=1 "$top/scripts/build.sh" >&2
exec "$top/build/vantrel" "$@"
