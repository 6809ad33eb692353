#!/usr/bin/env bash
# A scripted run covering every display mode, a decimation change, a prompt,
# a 100-step sweep on the low-pass preset and the other generator modes,
# compared byte for byte with its expected outputs in tests/golden: the line
# traffic with its virtual times, the screen texts and the pictures.
# Usage: golden.sh BUILD_DIR [--update]   (--update rewrites the expected outputs)
set -euo pipefail
source "$(dirname "$0")/../support/e2e.sh"

build="$(cd "${1:?usage: golden.sh BUILD_DIR [--update]}" && pwd)"
vantrel="$build/vantrel"
e2e_built "$vantrel"
expected="$(cd "$(dirname "$0")/../golden" && pwd)"

e2e_start
cd "$work"

script='frames:3 F1 frames:2 text:scope.txt shot:scope.png
        F5 frames:2 text:spectrum.txt shot:spectrum.png
        F5 frames:2 f frames:1 Space frames:1 shot:maxhold.png
        F5 frames:2 text:split.txt shot:split.png
        F9 waitkey "7" Enter frames:3 text:decimated.txt shot:decimated.png
        F5 frames:2 F6 waitkey "1500" Enter frames:2 F4 frames:1
        F8 waitkey "100" Enter waitkey text:sweep.txt shot:sweep.png Esc frames:2
        F10 frames:2 + + * frames:3 text:swept.txt shot:swept.png
        F10 frames:3 text:loopback.txt shot:loopback.png'
bounded "$vantrel" --ui none --fast --ticks 1000 --sut lowpass --trace trace.txt --keys "$script" \
    --screen-text end.txt --screenshot end.png >out.txt 2>err.txt || fail "the run failed: $(cat err.txt)"
gzip -n -9 trace.txt

outputs=(out.txt trace.txt.gz end.txt end.png scope.txt scope.png spectrum.txt spectrum.png maxhold.png
         split.txt split.png decimated.txt decimated.png sweep.txt sweep.png loopback.txt loopback.png
         swept.txt swept.png)
if [ "${2:-}" = --update ]; then
    cp "${outputs[@]}" "$expected/"
    echo "updated ${#outputs[@]} expected outputs in $expected"
    exit 0
fi

for f in "${outputs[@]}"; do
    [ -e "$expected/$f" ] || fail "no expected $f"
    case "$f" in
    *.gz) cmp -s <(gunzip -c "$expected/$f") <(gunzip -c "$f") ||
              { diff <(gunzip -c "$expected/$f") <(gunzip -c "$f") | head -20; fail "$f differs"; } ;;
    *.png) cmp -s "$expected/$f" "$f" || fail "$f differs" ;;
    *) cmp -s "$expected/$f" "$f" || { diff "$expected/$f" "$f" || true; fail "$f differs"; } ;;
    esac
done
echo "PASS: ${#outputs[@]} outputs as expected"
