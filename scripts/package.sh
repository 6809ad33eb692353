#!/usr/bin/env bash
# Installs the dependencies, builds the programs and makes the Debian package
# build/vantrel_VERSION_ARCH.deb; prints its path.
set -euo pipefail
top="$(cd -P "$(dirname "$0")/.." && pwd)"
"$top/scripts/deps.sh" >&2
BUILD_DIR="$top/build" BUILD_TARGETS="vantrel vantrel-board vantrel-plot man_pages changelog" \
    "$top/scripts/build.sh" >&2
cd "$top/build"
cpack -G DEB >&2
ls "$top"/build/vantrel_*.deb
