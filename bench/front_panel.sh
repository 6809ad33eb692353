#!/usr/bin/env bash
# Measures the front panel on the built-in board in scope, spectrum and split
# mode and for a 512-step sweep: unpaced (virtual time as fast as the host
# goes), the median of RUNS runs of 2000 frames each; paced (virtual time
# follows the wall clock), the frame rate and CPU use of a run of SECONDS
# (for the sweep, its first SECONDS).
# Usage: bench/front_panel.sh [BUILD_DIR] [SECONDS] [RUNS]   (SECONDS 0: no paced runs)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$top/build}"
seconds="${2:-60}"
runs="${3:-7}"
vantrel="$build/vantrel"
[ -x "$vantrel" ] || { echo "no $vantrel: build it first" >&2; exit 1; }

# Each mode as a key script: the run ends with the script.
declare -A keys=(
    [scope]=''
    [spectrum]='F5'
    [split]='F5 F5'
    [sweep]='F8 waitkey "512" Enter'
)
modes=(scope spectrum split sweep)

# The --stats line of one run: "N frames, F frames/s (P% of ...); V s virtual
# in W s wall (X times real time); CPU C s (U% of one core)".
run() {  # run MODE END [--fast]: END ends the key script
    local script="${keys[$1]} $2"; shift 2
    "$vantrel" --ui none --ticks 0 --stats --keys "${script# }" "$@" 2>&1 >/dev/null | sed 's/^vantrel: //'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "unpaced, built-in board, median of $runs runs:"
for mode in "${modes[@]}"; do
    lines=()
    for _ in $(seq "$runs"); do
        if [ "$mode" = sweep ]; then lines+=("$(run sweep 'waitkey Esc' --fast)"); else lines+=("$(run "$mode" frames:2000 --fast)"); fi
    done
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
for _ in $(seq "$runs"); do
    t0=$EPOCHREALTIME
    "$vantrel" --ui none --ticks 0 --fast --frames 1 >/dev/null
    starts+=("$(echo "($EPOCHREALTIME - $t0) * 1000" | bc -l)")
done
peak=$(/usr/bin/time -f '%M' "$vantrel" --ui none --ticks 0 --fast --frames 2000 2>&1 >/dev/null | tail -1)
printf '  start-up  %.1f ms to the first frame; peak memory %d KB\n' "$(printf '%s\n' "${starts[@]}" | median)" "$peak"

[ "$seconds" -gt 0 ] || exit 0
frames=$(( seconds * 2772 / 1000 ))
echo "paced, $seconds s each:"
for mode in "${modes[@]}"; do
    printf '  %-9s %s\n' "$mode" "$(run "$mode" "frames:$frames")"
done
