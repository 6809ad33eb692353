#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test: once in an optimised
# build, once under AddressSanitizer and UndefinedBehaviorSanitizer. Both
# builds treat warnings as errors.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/deps.sh"
jobs="$(nproc)"

BUILD_DIR="$top/build" "$top/scripts/build.sh" -DVANTREL_WERROR=ON
(cd "$top/build" && ctest --output-on-failure -j"$jobs")

BUILD_DIR="$top/build-asan" BUILD_TYPE=Debug "$top/scripts/build.sh" -DVANTREL_SANITIZE=ON -DVANTREL_WERROR=ON
(cd "$top/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs")
