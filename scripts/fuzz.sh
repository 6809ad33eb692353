#!/usr/bin/env bash
# Runs each libFuzzer target of the fuzz build for SECONDS (default 10) on top
# of its seed corpus in fuzz/corpus/<target>, and prints the executions and
# the corpus it reached. New inputs go to a scratch directory (KEEP=DIR keeps
# them in DIR/<target>); a crash, a hang or a failed check stops the target,
# keeps the input that caused it in BUILD_DIR/fuzz/artifacts and gives exit
# status 1.
# Build: cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DVANTREL_FUZZ=ON
# Usage: scripts/fuzz.sh BUILD_DIR [SECONDS] [TARGET...]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: fuzz.sh BUILD_DIR [SECONDS] [TARGET...]}" && pwd)"
seconds="${2:-10}"
shift $(($# >= 2 ? 2 : 1))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(far_end key_script recording plot_input command_line rfc2217 web)

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
status=0
for target in "${targets[@]}"; do
    program="$build/fuzz/${target}_fuzz"
    [ -x "$program" ] || { echo "fuzz: $program is not built" >&2; exit 2; }
    out="${KEEP:+$KEEP/$target}"
    out="${out:-$scratch/$target}"
    mkdir -p "$out"
    log="$scratch/$target.log"
    mkdir -p "$build/fuzz/artifacts"
    # Far-end inputs drive whole runs of the panel: a few kilobytes go a long way.
    if (cd "$scratch" && "$program" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=8192 \
        -print_final_stats=1 -artifact_prefix="$build/fuzz/artifacts/$target-" "$out" "$top/fuzz/corpus/$target" >"$log" 2>&1); then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
        corpus=$(grep -E '^#[0-9]+.*corp: ' "$log" | tail -n1 | sed 's/.*corp: \([0-9]*\/[^ ]*\).*/\1/')
        echo "fuzz $target: $runs executions in $seconds s, corpus $corpus (inputs/size)"
    else
        echo "FAIL: fuzz $target:" >&2
        grep -E "fuzz:|ERROR|SUMMARY|Test unit written" "$log" | head -8 >&2
        status=1
    fi
done
exit "$status"
