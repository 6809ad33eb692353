#!/usr/bin/env bash
# Bad input and failing output get a clear answer: each case is a command
# line of the panel (headless, unpaced, on the built-in board), the exit
# status it must end with and a text its standard error must hold. Every run
# is bounded: one that never ends fails its case.
#   status 2: refused before the run (or a key script that can never go on)
#   status 4: the run went to its end, but output was lost
# Usage: bad_input.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/../support/e2e.sh"

build="$(cd "${1:?usage: bad_input.sh BUILD_DIR}" && pwd)"
vantrel="$build/vantrel"
e2e_built "$vantrel"

e2e_start
cd "$work"
failures=0

# A file the size of a few frames' trace: writes beyond it fail as on a full
# disk (EFBIG), after the start went well.
limited=(bash -c 'ulimit -f 16 && trap "" XFSZ && exec "$0" "$@"')

# check STATUS MESSAGE COMMAND...
check() {
    local status=$1 message=$2 got=0
    shift 2
    bounded "$@" >out.txt 2>err.txt || got=$?
    if [ "$got" -ne "$status" ] || ! grep -qF -- "$message" err.txt; then
        echo "FAIL: ${*#"$vantrel"} ended with $got (expected $status), stderr: $(head -c 300 err.txt)"
        echo "      expected it to say: $message"
        failures=$((failures + 1))
    fi
}
panel() { check "$1" "$2" "$vantrel" --ui none --fast "${@:3}"; }

mkdir dir
recording_line() {  # TIME: a frame line of a recording
    printf '%s 0 1' "$1"
    for _ in $(seq 512); do printf ' 0'; done
    printf '\n'
}
{ echo 'vantrel-recording 1'; recording_line 1.5; recording_line 9223372037; } >late.rec
truncate -s 257M big.rec  # sparse: it takes no room
{ echo 'vantrel-recording 1'; head -c 4097 /dev/zero | tr '\0' 1; echo; } >long.rec

# Numbers in a key script and a recording are range-checked.
panel 2 "key script: 'ms:10000000000000' is out of range (0 to 1000000000)" --keys 'frames:1 ms:10000000000000'
panel 2 "key script: 'ms:18446744073709551615' is out of range" --keys 'ms:18446744073709551615'
panel 2 "key script: 'frames:99999999999999999999999' is out of range" --keys 'frames:99999999999999999999999'
panel 2 "late.rec:3: bad time '9223372037'" --line replay:late.rec --frames 2
# Input is read with a bound.
panel 2 "cannot read the key script dir: it is a directory" --keys-file dir
panel 2 "the key script /dev/zero is larger than 4 MB" --keys-file /dev/zero
panel 2 "the recording /dev/zero is not a regular file" --line replay:/dev/zero --frames 2
panel 2 "the recording big.rec is larger than 256 MB" --line replay:big.rec --frames 2
panel 2 "long.rec:2: longer than 4096 bytes, more than a frame's line can be" --line replay:long.rec --frames 2
# A script that waits for frames while the panel waits for a key.
panel 2 "key script: 'frames:5' waits for frames while the panel waits for a key" \
    --keys 'frames:3 F8 waitkey "100" Enter frames:10 Tab frames:5'
panel 2 "key script: --frames 10 waits for frames while the panel waits for a key" --frames 10 --keys 'frames:2 Tab'
# Files that cannot be created stop the start.
panel 2 "cannot write the diagnostics file dir: Is a directory" --diag dir --frames 2
panel 2 "cannot write the diagnostics file missing/diag.txt: No such file or directory" --diag missing/diag.txt --frames 2
panel 2 "cannot write the trace /dev/full: no space left on device" --trace /dev/full --frames 2
panel 2 "cannot write the recording /dev/full: No space left on device" --record /dev/full --frames 2
panel 2 "cannot write the analysis CSV /dev/full: No space left on device" --analysis-csv /dev/full --frames 2
panel 2 "cannot write the analysis CSV missing/a.csv: No such file or directory" --analysis-csv missing/a.csv --frames 2
# Writes that fail later are reported once; the run goes on to its end.
panel 4 "cannot write /dev/full: No space left on device; its output is lost" --diag /dev/full --frames 3
panel 4 "cannot write /dev/full: No space left on device; its output is lost" --sweep-csv /dev/full \
    --keys 'frames:3 F8 waitkey "5" Enter waitkey Esc frames:1'
check 4 "cannot write the trace trace.txt: file too large; the rest of the trace is lost" \
    "${limited[@]}" "$vantrel" --ui none --fast --trace trace.txt --frames 10
check 4 "cannot write the recording rec.txt: File too large; frames from now on are lost" \
    "${limited[@]}" "$vantrel" --ui none --fast --record rec.txt --frames 10
check 4 "cannot write the analysis CSV a.csv: File too large; figures from now on are lost" \
    "${limited[@]}" "$vantrel" --ui none --fast --analysis-csv a.csv --frames 200
panel 4 "cannot save /dev/full: No space left on device" --screenshot /dev/full --frames 2
panel 4 "cannot save /dev/full: No space left on device" --keys 'frames:2 shot:/dev/full frames:1'
[ -c /dev/full ] || { echo "FAIL: a failed save replaced the device"; failures=$((failures + 1)); }
# A COM port without a UART: the panel says "com_install() error: 2", the host how to add one.
panel 2 "COM3 has no UART on the emulated PC; --uarts 1,2,3 adds one" 3
grep -qx 'com_install() error: 2' out.txt || { echo "FAIL: vantrel 3 printed $(cat out.txt)"; failures=$((failures + 1)); }
# A window asked for by name needs a display; the libraries' own complaints
# (Wayland's about XDG_RUNTIME_DIR) stay off the terminal.
window_refused() {  # MESSAGE ENV-ARGUMENT...
    check 2 "$1" env -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR "${@:2}" "$vantrel" --ui window --fast --frames 2
    [ "$(wc -l <err.txt)" -eq 1 ] || { echo "FAIL: more than one line on stderr: $(cat err.txt)"; failures=$((failures + 1)); }
}
window_refused "cannot open a window: no display" -u DISPLAY
window_refused "cannot open a window: x11 not available" DISPLAY=:987

[ "$failures" -eq 0 ] || exit 1
echo "PASS"
