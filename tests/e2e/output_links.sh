#!/usr/bin/env bash
# No output of the panel (or of the board service) goes through a symbolic link. A link planted where
# an output goes (to a file, to nothing yet, to a pipe with a reader waiting)
# is refused with a message naming the output: exit status 2 for the files
# the start opens, 4 for a picture or a screen text, which are saved during
# or after the run; what the link points to is left as it was. A regular file
# and a pipe in the output's own place are written as before.
# Usage: output_links.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/../support/e2e.sh"

build="$(cd "${1:?usage: output_links.sh BUILD_DIR}" && pwd)"
vantrel="$build/vantrel"
e2e_built "$vantrel" "$build/vantrel-board"

e2e_start
cd "$work"
failures=0
failed() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# OUTPUT|STATUS|MESSAGE: an output (an option, or a key script token), the
# exit status when it cannot be written and how its message begins.
outputs=(
    "--trace|2|cannot write the trace"
    "--record|2|cannot write the recording"
    "--frames-csv|2|cannot write the frames CSV"
    "--analysis-csv|2|cannot write the analysis CSV"
    "--diag|2|cannot write the diagnostics file"
    "--sweep-csv|2|cannot write the sweep CSV"
    "--screenshot|4|cannot save"
    "--screen-text|4|cannot write the screen text to"
    "shot:|4|cannot save"
    "text:|4|cannot write the screen text to"
)

# Sets `options` to write OUTPUT to PATH in a run of a few frames.
writing() {  # OUTPUT PATH
    case $1 in
        *:) options=(--keys "frames:2 $1$2 frames:1") ;;
        *) options=("$1" "$2" --frames 2) ;;
    esac
}
# A run that opens a pipe nobody reads would wait for ever: 30 s bound it.
panel() { timeout -k 5 30 "$vantrel" --ui none --fast "$@" >out.txt 2>err.txt; }
# FILE begins with the bytes TEXT.
begins_with() { [ "$(head -c "$(printf '%s' "$2" | wc -c)" "$1")" = "$2" ]; }
png=$'\x89PNG'

# A reader waiting on the pipe $1, whose bytes go to $1.got; it ends with
# the end of what was written, or after 60 s when nothing opens the pipe.
read_pipe() {
    timeout 60 cat "$1" >"$1.got" &
    reader=$!
    track "$reader"
}
stop_reader() { kill "$reader" 2>/dev/null || true; wait "$reader" 2>/dev/null || true; }

declare -A described=([file]="a file" [nothing]=nothing [pipe]="a pipe")
for entry in "${outputs[@]}"; do
    IFS='|' read -r output status message <<<"$entry"
    for target in file nothing pipe; do
        dir="$work/link-${output//[-:]/}-$target"
        mkdir "$dir"
        cd "$dir"
        case $target in
            file) printf 'precious\n' >target ;;
            pipe) mkfifo target && read_pipe target ;;
        esac
        ln -s target link
        got=0
        writing "$output" link
        panel "${options[@]}" || got=$?
        [ "$target" = pipe ] && stop_reader
        what="$output to a link to ${described[$target]}"
        [ "$got" -eq "$status" ] || failed "$what ended with $got, not $status: $(head -c 300 err.txt)"
        grep -qF -- "$message link: it is a symbolic link" err.txt || failed "$what: no message: $(head -c 300 err.txt)"
        [ -L link ] && [ "$(readlink link)" = target ] || failed "$what: the link was replaced"
        case $target in
            file) [ "$(cat target)" = precious ] || failed "$what: the file was written" ;;
            nothing) [ ! -e target ] && [ ! -L target ] || failed "$what: the link's target was created" ;;
            pipe) [ -p target ] && [ ! -s target.got ] || failed "$what: the pipe was written" ;;
        esac
        cd "$work"
    done
done

# The board service's log, too.
mkdir "$work/board-log" && cd "$work/board-log"
printf 'precious\n' >target
ln -s target link
got=0
timeout -k 5 10 "$build/vantrel-board" --tcp 0 --log link >out.txt 2>err.txt </dev/null || got=$?
[ "$got" -eq 2 ] || failed "vantrel-board --log to a link ended with $got: $(head -c 300 err.txt)"
grep -qF "cannot write link: it is a symbolic link" err.txt || failed "vantrel-board --log: $(head -c 300 err.txt)"
[ "$(cat target)" = precious ] || failed "vantrel-board --log wrote through the link"

# Regular files in the outputs' places are replaced or emptied and written.
mkdir "$work/files" && cd "$work/files"
files=(trace.txt rec.txt frames.csv analysis.csv diag.txt sweep.csv end.png end.txt shot.png shot.txt)
for f in "${files[@]}"; do printf 'old\n' >"$f"; done
got=0
panel --trace trace.txt --record rec.txt --frames-csv frames.csv --analysis-csv analysis.csv --diag diag.txt \
    --sweep-csv sweep.csv --screenshot end.png --screen-text end.txt \
    --keys 'frames:3 F8 waitkey "5" Enter waitkey shot:shot.png text:shot.txt Esc frames:1' || got=$?
[ "$got" -eq 0 ] || failed "the run writing regular files ended with $got: $(head -c 300 err.txt)"
# FILE|BEGINNING: how each file begins once written.
for entry in "trace.txt|# line trace of board" "rec.txt|vantrel-recording 1" "frames.csv|time_s,display_mode" \
    "analysis.csv|frame,time_s" "diag.txt|0 pinging" "sweep.csv|step,frequency_hz" "end.png|$png" \
    "shot.png|$png" "end.txt|" "shot.txt|"; do
    IFS='|' read -r f beginning <<<"$entry"
    [ -f "$f" ] && [ ! -L "$f" ] || failed "$f is no longer a regular file"
    begins_with "$f" "$beginning" || failed "$f begins with $(head -c 20 "$f" | od -An -c | head -n 1)"
    [ "$(head -n 1 "$f")" != old ] || failed "$f still holds its old text"
done
grep -q ' Hz$' end.txt && grep -q ' Hz$' shot.txt || failed "the screen texts hold no readout"

# Pipes in the outputs' places are written as they are, once each.
mkdir "$work/pipes" && cd "$work/pipes"
pipes=(trace record frames-csv analysis-csv screenshot screen-text shot text)
readers=()
for p in "${pipes[@]}"; do
    mkfifo "$p"
    read_pipe "$p"
    readers+=("$reader")
done
got=0
panel --trace trace --record record --frames-csv frames-csv --analysis-csv analysis-csv --screenshot screenshot \
    --screen-text screen-text --keys 'frames:2 shot:shot text:text frames:1' || got=$?
[ "$got" -eq 0 ] || failed "the run writing pipes ended with $got: $(head -c 300 err.txt)"
# What the panel wrote may still be on its way to the readers.
for reader in "${readers[@]}"; do wait "$reader" || true; done
for entry in "trace|# line trace of board" "record|vantrel-recording 1" "frames-csv|time_s,display_mode" \
    "analysis-csv|frame,time_s" "screenshot|$png" "shot|$png"; do
    IFS='|' read -r p beginning <<<"$entry"
    [ -p "$p" ] || failed "the pipe $p was replaced"
    begins_with "$p.got" "$beginning" || failed "the pipe $p got $(head -c 20 "$p.got" | od -An -c | head -n 1)"
done
for p in screen-text text; do
    [ -p "$p" ] && grep -q ' Hz$' "$p.got" || failed "the pipe $p got no screen text: $(head -c 40 "$p.got")"
done

[ "$failures" -eq 0 ] || exit 1
echo "PASS: ${#outputs[@]} outputs refuse links to a file, to nothing and to a pipe; files and pipes are written"
