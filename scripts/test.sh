#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test: once in an optimised
# build, once under AddressSanitizer and UndefinedBehaviorSanitizer; then each
# fuzz target for a short while on top of its seed corpus (a clang build).
# The builds treat warnings as errors. FUZZ_SECONDS sets the time per target.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/deps.sh" test
jobs="$(nproc)"

BUILD_DIR="$top/build" "$top/scripts/build.sh" -DVANTREL_WERROR=ON
(cd "$top/build" && ctest --output-on-failure -j"$jobs")

# The build users get (scripts/run.sh, scripts/package.sh) is profile-guided:
# its scripted runs must give what the expected outputs hold too.
BUILD_DIR="$top/build-pgo" BUILD_TARGETS=vantrel PGO=1 "$top/scripts/build.sh" -DVANTREL_WERROR=ON
bash "$top/tests/e2e/golden.sh" "$top/build-pgo"

BUILD_DIR="$top/build-asan" BUILD_TYPE=Debug "$top/scripts/build.sh" -DVANTREL_SANITIZE=ON -DVANTREL_WERROR=ON
(cd "$top/build-asan" && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$top/tests/support/lsan.supp":print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$jobs")

BUILD_DIR="$top/build-fuzz" BUILD_TARGETS="far_end_fuzz key_script_fuzz recording_fuzz plot_input_fuzz command_line_fuzz rfc2217_fuzz web_fuzz" \
  "$top/scripts/build.sh" -DCMAKE_CXX_COMPILER=clang++ -DVANTREL_FUZZ=ON -DVANTREL_WERROR=ON
"$top/scripts/fuzz.sh" "$top/build-fuzz" "${FUZZ_SECONDS:-15}"
