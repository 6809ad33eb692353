#!/usr/bin/env bash
# Prints the accuracy of the sweep's fitted response on the built-in board as
# a table: for each preset, decimation and system delay, a 100-step sweep
# against the filter's exact response, from the test that checks it
# (tests/host/analysis/sweep_truth_test.cpp, which says what is checked).
# Exits with the test's status. Usage: bench/sweep_accuracy.sh [BUILD_DIR]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$top/build}"
tests="$build/host_analysis_tests"
[ -x "$tests" ] || { echo "no $tests: build it first" >&2; exit 1; }

columns=("preset" "decimation" "delay" "steps checked (flagged, below the noise)"
    "phase error, worst / RMS (degrees)" "amplitude error, worst / RMS (dB)"
    "RMS error in standard deviations (phase, amplitude)" "worst error / tolerance")
printf '| %s ' "${columns[@]}"
echo '|'
printf '|---%.0s' "${columns[@]}"
echo '|'

status=0
output="$("$tests" --gtest_filter='Presets/SweepTruth.MeetsTheResponseWhereverItStandsAboveTheNoise/*')" || status=$?
sed -n 's/^sweep accuracy: //p' <<<"$output"
[ "$status" -eq 0 ] || { grep -E 'Failure|FAILED' <<<"$output" >&2; echo "the accuracy test failed" >&2; }
exit "$status"
