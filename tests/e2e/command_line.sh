#!/usr/bin/env bash
# The command lines of the three programs: a bad one is refused before
# anything runs, with one line on standard error that names what is wrong and
# exit status 2; -h and -V answer on standard output.
# Usage: command_line.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/../support/e2e.sh"

build="$(cd "${1:?usage: command_line.sh BUILD_DIR}" && pwd)"
vantrel="$build/vantrel"
board="$build/vantrel-board"
plot="$build/vantrel-plot"
e2e_built "$vantrel" "$board" "$plot"

e2e_start
cd "$work"

# refused MESSAGE PROGRAM ARGS...: status 2, one line naming MESSAGE, no output,
# nothing written (every case that would run asks for a screenshot).
refused() {
    local message=$1
    shift
    local status=0
    timeout -k 5 20 "$@" >out.txt 2>err.txt </dev/null || status=$?
    [ "$status" -eq 2 ] || fail "$* ended with $status, not 2: $(cat err.txt)"
    [ "$(wc -l <err.txt)" -eq 1 ] || fail "$*: not one line on stderr: $(cat err.txt)"
    grep -qF -- "$message" err.txt || fail "$*: '$(cat err.txt)' lacks '$message'"
    [ ! -s out.txt ] || fail "$*: wrote to stdout: $(cat out.txt)"
    [ ! -e shot.png ] || fail "$*: ran before refusing"
}

run=(--ui none --fast --frames 1 --screenshot shot.png)
refused "--frames: '0' is not a whole number from 1 to 4294967295" "$vantrel" "${run[@]}" --frames 0
refused "--frames: '4294967296'" "$vantrel" "${run[@]}" --frames 4294967296
refused "--scale: '9' is not a whole number from 1 to 8" "$vantrel" "${run[@]}" --scale 9
refused "--seed: '18446744073709551616'" "$vantrel" "${run[@]}" --seed 18446744073709551616
refused "--seed: '-1'" "$vantrel" "${run[@]}" --seed -1
refused "--signal: '16001' is not a number from 0 to 16000" "$vantrel" "${run[@]}" --signal 16001
refused "--signal-level: '1.5'" "$vantrel" "${run[@]}" --signal-level 1.5
refused "--ticks: '1573040'" "$vantrel" "${run[@]}" --ticks 1573040
refused "--uarts: '' is not a list" "$vantrel" "${run[@]}" --uarts ''
refused "--ui: 'tv' is not window, terminal or none" "$vantrel" "${run[@]}" --ui tv
refused "not expected: -q" "$vantrel" -q "${run[@]}"
refused "not expected: --bogus" "$vantrel" "${run[@]}" --bogus
refused "--frames: 1 required N missing" "$vantrel" "${run[@]}" --frames
refused "--tcp: '65536' is not a whole number from 0 to 65535" "$board" --tcp 65536
refused "--baud: '4000001'" "$board" --baud 4000001
refused "--seed: 'x'" "$board" --seed x
refused "--signal: 'inf'" "$board" --signal inf
refused "--device excludes --tcp" "$board" --device /dev/null --tcp 0
refused "--listen requires --tcp" "$board" --listen 127.0.0.1
refused "--take-over requires --tcp" "$board" --take-over
refused "not expected: -x" "$board" -x
refused "--colour: '16' is not a whole number from 0 to 15" "$plot" --colour 16 -o shot.png /dev/null
refused "--output is required" "$plot" /dev/null
refused "FILE is required" "$plot" -o shot.png

# answers PATTERN PROGRAM ARGS...: status 0, PATTERN in the first line of stdout.
answers() {
    local pattern=$1
    shift
    local status=0
    timeout -k 5 20 "$@" >out.txt 2>err.txt </dev/null || status=$?
    [ "$status" -eq 0 ] || fail "$* ended with $status: $(cat err.txt)"
    head -n 1 out.txt | grep -qE -- "$pattern" || fail "$*: '$(head -n 1 out.txt)' is not '$pattern'"
    [ ! -s err.txt ] || fail "$*: wrote to stderr: $(cat err.txt)"
}
for program in "$vantrel" "$board" "$plot"; do
    name="$(basename "$program")"
    answers "^$name [0-9]+\.[0-9]+\.[0-9]+$" "$program" -V
    answers "^$name [0-9]+\.[0-9]+\.[0-9]+$" "$program" --version
    for help in -h --help; do
        answers "." "$program" "$help"
        grep -q "^Usage: $name " out.txt || fail "$name $help shows no usage line"
    done
done
# Help and version come before the program would start: no run, no picture.
answers "^vantrel " "$vantrel" 2 -V --ui none --frames 1 --screenshot shot.png
[ ! -e shot.png ] || fail "vantrel -V ran the panel"

echo "PASS"
