#!/usr/bin/env bash
# A run on the built-in board recorded with --record, then replayed with
# --line replay: under the same key script: the replay shows the same
# readouts and the same pictures, and recording the replay gives back the
# same frames.
# Usage: record_replay.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/../support/e2e.sh"

build="$(cd "${1:?usage: record_replay.sh BUILD_DIR}" && pwd)"
vantrel="$build/vantrel"
e2e_built "$vantrel"

e2e_start
cd "$work"

# Scope, spectrum with decimation 3, a level change and a short sweep, with
# the screen's text and picture saved on the way.
script='frames:3 text:live.txt F5 frames:2 F9 waitkey "3" Enter frames:2 F3 frames:2 shot:spectrum.png
        F8 waitkey "6" Enter waitkey text:sweep.txt shot:sweep.png Esc frames:2'
run() {  # NAME LINE [more options]
    local name=$1 line=$2
    shift 2
    mkdir "$name"
    (cd "$name" && bounded "$vantrel" --ui none --fast --ticks 1000 --sut lowpass --line "$line" --keys "$script" \
        --screen-text end.txt --screenshot end.png "$@" >out.txt 2>err.txt) || fail "$name run failed: $(cat "$name/err.txt")"
}

run original board --record "$work/recording.txt" --frames-csv "$work/frames.csv"
head -n 1 recording.txt | grep -qx 'vantrel-recording 1' || fail "the recording has no header"
frames=$(($(wc -l <recording.txt) - 1))
[ "$frames" -ge 20 ] || fail "only $frames frames were recorded"
# Every frame line holds time, display mode, decimation and 512 words.
awk 'NR > 1 && NF != 515 { bad = 1 } END { exit bad }' recording.txt || fail "a frame line has the wrong field count"
# The modes the key script selected were recorded with the frames.
cut -d' ' -f2,3 recording.txt | grep -qx '0 1' || fail "no scope frame at decimation 1"
cut -d' ' -f2,3 recording.txt | grep -qx '1 3' || fail "no spectrum frame at decimation 3"

# The frames CSV holds the recording's frames, a header naming its columns.
header="time_s,display_mode,decimation$(seq 0 511 | sed 's/^/,w/' | tr -d '\n')"
[ "$(head -n 1 frames.csv)" = "$header" ] || fail "the frames CSV's header is $(head -c 80 frames.csv)..."
diff <(tail -n +2 recording.txt | tr ' ' ,) <(tail -n +2 frames.csv) >/dev/null ||
    fail "the frames CSV holds other frames than the recording"

run replay "replay:$work/recording.txt" --record "$work/again.txt"
for f in live.txt sweep.txt end.txt; do
    cmp -s "original/$f" "replay/$f" || { diff "original/$f" "replay/$f" || true; fail "the replay's $f differs"; }
done
for f in spectrum.png sweep.png end.png; do
    cmp -s "original/$f" "replay/$f" || fail "the replay's $f differs"
done
grep -q ' Hz' original/live.txt || fail "no frequency readout on the live screen"
cmp -s original/out.txt replay/out.txt || fail "the replay's last output line differs"
# The replay answered as the board did: the same frames came across.
diff <(cut -d' ' -f2- recording.txt) <(cut -d' ' -f2- again.txt) >/dev/null || fail "re-recording the replay gave other frames"

# A recording that cannot be read is refused before the run starts.
printf 'not a recording\n' >bad.txt
if bounded "$vantrel" --ui none --fast --line replay:bad.txt --frames 1 2>err.txt; then fail "a bad recording was accepted"; fi
grep -q "bad.txt:1: not a recording" err.txt || fail "no message for a bad recording: $(cat err.txt)"

# Output files that cannot be created stop the start.
for option in --record --frames-csv; do
    got=0
    bounded "$vantrel" --ui none --fast --frames 1 "$option" /nonexistent/dir/f.txt 2>err.txt || got=$?
    [ "$got" -eq 2 ] || fail "$option to a missing directory ended with $got, not 2"
    grep -q "cannot write the .* /nonexistent/dir/f.txt" err.txt || fail "no message for $option: $(cat err.txt)"
done

echo "PASS: $frames frames recorded and replayed alike"
