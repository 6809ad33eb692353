#!/usr/bin/env bash
# Measures the front panel on the built-in board in scope, spectrum and split
# mode and for a 512-step sweep:
#   - instructions (valgrind's callgrind, when installed): per frame of each
#     mode (frames 100 to 600 of a run), for the whole sweep, the cost of
#     --analysis-csv on a scope run and up to the first frame;
#   - unpaced (virtual time as fast as the host goes): the median of RUNS runs
#     of 2000 frames each, or with BASE_BUILD the median ratio of RUNS runs
#     paired with that build's, in turn;
#   - start-up to the first frame and peak memory;
#   - paced (virtual time follows the wall clock): the frame rate and CPU use
#     of a run of SECONDS (for the sweep, its first SECONDS).
# Instruction counts hold from one machine to the next; wall times on a shared
# machine vary, which the pairing makes up for. No run reads the user's
# defaults file: the figures are the built-in board's.
# Usage: bench/front_panel.sh [BUILD_DIR] [SECONDS] [RUNS] [BASE_BUILD]   (SECONDS 0: no paced runs)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$top/build}"
seconds="${2:-60}"
runs="${3:-7}"
base="${4:-}"
vantrel="$build/vantrel"
[ -x "$vantrel" ] || { echo "no $vantrel: build it first" >&2; exit 1; }
[ -z "$base" ] || [ -x "$base/vantrel" ] || { echo "no $base/vantrel: build it first" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Each mode as a key script: the run ends with the script.
declare -A keys=(
    [scope]=''
    [spectrum]='F5'
    [split]='F5 F5'
    [sweep]='F8 waitkey "512" Enter'
)
modes=(scope spectrum split sweep)
# What ends each mode's unpaced run.
declare -A ends=([scope]=frames:2000 [spectrum]=frames:2000 [split]=frames:2000 [sweep]='waitkey Esc')

# run PROGRAM MODE END [OPTION...]: one headless run; END ends the key script.
run() {
    local program=$1 script="${keys[$2]} $3"; shift 3
    "$program" --no-config --ui none --ticks 0 --keys "${script# }" "$@"
}

# counted MODE END [OPTION...]: the instructions of an unpaced run, by callgrind.
counted() {
    local script="${keys[$1]} $2" out="$scratch/callgrind.out"; shift 2
    valgrind --tool=callgrind --callgrind-out-file="$out" \
        "$vantrel" --no-config --ui none --ticks 0 --fast --keys "${script# }" "$@" >/dev/null 2>&1
    sed -n 's/^summary: *//p' "$out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

if command -v valgrind >/dev/null; then
    echo "instructions (callgrind):"
    for mode in scope spectrum split; do
        per_frame=$(( ($(counted "$mode" frames:600) - $(counted "$mode" frames:100)) / 500 ))
        printf '  %-9s %d k a frame\n' "$mode" $((per_frame / 1000))
    done
    printf '  %-9s %d M for the 512-step sweep\n' sweep $(( $(counted sweep 'waitkey Esc') / 1000000 ))
    plain=$(( $(counted scope frames:600) - $(counted scope frames:100) ))
    analysed=$(( $(counted scope frames:600 --analysis-csv "$scratch/a.csv") -
                 $(counted scope frames:100 --analysis-csv "$scratch/a.csv") ))
    printf '  %-9s +%d %% instructions a scope frame with --analysis-csv\n' analysis $(( (analysed - plain) * 100 / plain ))
    printf '  %-9s %d M to the first frame\n' start-up $(( $(counted scope frames:1) / 1000000 ))
fi

# The wall seconds of one unpaced run.
wall() {
    local t0=$EPOCHREALTIME
    run "$@" --fast >/dev/null
    echo "$EPOCHREALTIME - $t0" | bc -l
}

if [ -n "$base" ]; then
    echo "unpaced, built-in board, wall time of $base over this build's, median of $runs pairs:"
else
    echo "unpaced, built-in board, median of $runs runs:"
fi
for mode in "${modes[@]}"; do
    if [ -n "$base" ]; then
        ratios=()
        for _ in $(seq "$runs"); do
            before=$(wall "$base/vantrel" "$mode" "${ends[$mode]}")
            after=$(wall "$vantrel" "$mode" "${ends[$mode]}")
            ratios+=("$(echo "$before / $after" | bc -l)")
        done
        printf '  %-9s %.2f times as fast\n' "$mode" "$(printf '%s\n' "${ratios[@]}" | median)"
        continue
    fi
    lines=()
    for _ in $(seq "$runs"); do lines+=("$(run "$vantrel" "$mode" "${ends[$mode]}" --fast --stats 2>&1 >/dev/null)"); done
    wall=$(printf '%s\n' "${lines[@]}" | sed -n 's/.* in \([0-9.]*\) s wall.*/\1/p' | median)
    speed=$(printf '%s\n' "${lines[@]}" | sed -n 's/.*(\([0-9.]*\) times real time).*/\1/p' | median)
    if [ "$mode" = sweep ]; then
        printf '  %-9s %s s wall for the sweep (%s times real time)\n' "$mode" "$wall" "$speed"
    else
        printf '  %-9s %s times real time (%s s wall for 2000 frames)\n' "$mode" "$speed" "$wall"
    fi
done

# Start-up to the first frame on screen, and the peak memory of a whole run.
starts=()
for _ in $(seq "$runs"); do starts+=("$(echo "$(wall "$vantrel" scope frames:1) * 1000" | bc -l)"); done
peak=$(/usr/bin/time -f '%M' "$vantrel" --no-config --ui none --ticks 0 --fast --frames 2000 2>&1 >/dev/null | tail -1)
printf '  start-up  %.1f ms to the first frame; peak memory %d KB\n' "$(printf '%s\n' "${starts[@]}" | median)" "$peak"

[ "$seconds" -gt 0 ] || exit 0
frames=$(( seconds * 2772 / 1000 ))
echo "paced, $seconds s each:"
for mode in "${modes[@]}"; do
    printf '  %-9s %s\n' "$mode" "$(run "$vantrel" "$mode" "frames:$frames" --stats 2>&1 >/dev/null | sed 's/^vantrel: //')"
done
