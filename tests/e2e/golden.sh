#!/usr/bin/env bash
# Scripted runs compared byte for byte with their expected outputs in
# tests/golden: the line traffic with its virtual times, the screen texts and
# the pictures. On the low-pass preset (tests/golden itself) a run covering
# every display mode, a decimation change, a prompt, a 100-step sweep and the
# other generator modes; on the wire and the band-pass presets (tests/golden/
# wire, tests/golden/bandpass) short runs of the swept sine, a 20-step sweep in
# it and a few frames of each display mode.
# Usage: golden.sh BUILD_DIR [--update]   (--update rewrites the expected outputs)
set -euo pipefail
source "$(dirname "$0")/../support/e2e.sh"

build="$(cd "${1:?usage: golden.sh BUILD_DIR [--update]}" && pwd)"
vantrel="$build/vantrel"
e2e_built "$vantrel"
golden="$(cd "$(dirname "$0")/../golden" && pwd)"
update="${2:-}"

e2e_start
compared=0

# golden_run EXPECTED_DIR SUT SCRIPT OUTPUT...: runs the panel on the SUT
# preset with the key script in a folder of its own and compares what it
# wrote (the OUTPUTs the script saves, and those of every run) with
# EXPECTED_DIR, or with --update puts it there.
golden_run() {
    local expected=$1 sut=$2 script=$3
    shift 3
    local outputs=(out.txt trace.txt.gz end.txt end.png "$@")
    local run="$work/$sut"
    mkdir "$run"
    (cd "$run" && bounded "$vantrel" --ui none --fast --ticks 1000 --sut "$sut" --trace trace.txt --keys "$script" \
        --screen-text end.txt --screenshot end.png >out.txt 2>err.txt) || fail "$sut: the run failed: $(cat "$run/err.txt")"
    gzip -n -9 "$run/trace.txt"

    if [ "$update" = --update ]; then
        mkdir -p "$expected"
        (cd "$run" && cp "${outputs[@]}" "$expected/")
        echo "updated ${#outputs[@]} expected outputs in $expected"
        return
    fi
    local f
    for f in "${outputs[@]}"; do
        [ -e "$expected/$f" ] || fail "$sut: no expected $f"
        case "$f" in
        *.gz) cmp -s <(gunzip -c "$expected/$f") <(gunzip -c "$run/$f") ||
                  { diff <(gunzip -c "$expected/$f") <(gunzip -c "$run/$f") | head -20; fail "$sut: $f differs"; } ;;
        *.png) cmp -s "$expected/$f" "$run/$f" || fail "$sut: $f differs" ;;
        *) cmp -s "$expected/$f" "$run/$f" || { diff "$expected/$f" "$run/$f" || true; fail "$sut: $f differs"; } ;;
        esac
    done
    compared=$((compared + ${#outputs[@]}))
}

golden_run "$golden" lowpass \
    'frames:3 F1 frames:2 text:scope.txt shot:scope.png
     F5 frames:2 text:spectrum.txt shot:spectrum.png
     F5 frames:2 f frames:1 Space frames:1 shot:maxhold.png
     F5 frames:2 text:split.txt shot:split.png
     F9 waitkey "7" Enter frames:3 text:decimated.txt shot:decimated.png
     F5 frames:2 F6 waitkey "1500" Enter frames:2 F4 frames:1
     F8 waitkey "100" Enter waitkey text:sweep.txt shot:sweep.png Esc frames:2
     F10 frames:2 + + * frames:3 text:swept.txt shot:swept.png
     F10 frames:3 text:loopback.txt shot:loopback.png' \
    scope.txt scope.png spectrum.txt spectrum.png maxhold.png split.txt split.png decimated.txt decimated.png \
    sweep.txt sweep.png loopback.txt loopback.png swept.txt swept.png

# The swept sine: its scope frames with a delay, a sweep, then its spectrum,
# split and decimated frames, and the tone mode after it.
swept_script() {
    echo "frames:2 F10 frames:1 $1 frames:2 text:swept.txt shot:swept.png
          F8 waitkey \"20\" Enter waitkey text:sweep.txt shot:sweep.png Esc frames:2
          F5 frames:2 shot:spectrum.png F5 F5 frames:2 shot:split.png
          F9 waitkey \"3\" Enter frames:2 shot:decimated.png F5 frames:2
          F10 frames:2 shot:tone.png"
}
shots=(swept.txt swept.png sweep.txt sweep.png spectrum.png split.png decimated.png tone.png)
golden_run "$golden/wire" wire "$(swept_script '+ + +')" "${shots[@]}"
# The band-pass's ringing after each restart falls by 1/e every 0.53 ms
# (Q / pi f0): a delay of 61 samples (1.9 ms) leaves 3 % of it.
golden_run "$golden/bandpass" bandpass "$(swept_script '* * * * +')" "${shots[@]}"

[ "$update" = --update ] || echo "PASS: $compared outputs as expected"
