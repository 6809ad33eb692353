#!/usr/bin/env bash
# Installs what packaging needs, builds what the package holds (no test, no
# benchmark; profile-guided, see scripts/build.sh) and makes the Debian package
# build/vantrel_VERSION_ARCH.deb; prints its path.
set -euo pipefail
top="$(cd -P "$(dirname "$0")/.." && pwd)"
"$top/scripts/deps.sh" package >&2
BUILD_DIR="$top/build" BUILD_TARGETS=installable PGO=1 "$top/scripts/build.sh" >&2
cd "$top/build"
cpack -G DEB >&2
ls "$top"/build/vantrel_*.deb
