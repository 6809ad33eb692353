#!/usr/bin/env bash
# Configures and builds into BUILD_DIR (default: build), everything or only
# the targets named in BUILD_TARGETS. Extra arguments go to cmake.
set -euo pipefail
top="$(cd -P "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$top/build}"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)" ${BUILD_TARGETS:+--target $BUILD_TARGETS}
