#!/usr/bin/env bash
# The front panel in a real window on a virtual X display: keys typed into
# the window reach the panel (F1 raises the tone to 1414 Hz), F12 saves a
# picture without reaching it, and a key outside the command table ends the
# run with the banner line and status 0. A window loads the display
# libraries; a headless run on the same display loads none of them.
# Usage: window.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/../support/e2e.sh"

build="$(cd "${1:?usage: window.sh BUILD_DIR}" && pwd)"
vantrel="$build/vantrel"
banner="Vantrel 1.0 - support@vantrel.example"
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/deps.sh installs it)"; exit 1; }
done

e2e_start
fail_details() { cat "$work/err" "$work/out" "$work/screen.txt" 2>/dev/null; }

# A display of its own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
track $!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
# On a loaded machine the server can name its display before it takes clients.
wait_for 10 xdotool getdisplaygeometry >/dev/null 2>&1 || fail "Xvfb takes no client on $DISPLAY"

cd "$work"
# Under LeakSanitizer the display libraries (SDL's D-Bus and X11 helpers, some
# loaded and unloaded at run time) report blocks they keep until exit; the
# front panel's own memory is checked by the headless tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
# Its web server on loopback tells what the panel shows (status() below).
"$vantrel" --ui window --web 127.0.0.1:0 --screen-text "$work/screen.txt" >"$work/out" 2>"$work/err" &
panel_pid=$!
track "$panel_pid"
window=""
for _ in $(seq 100); do
    window="$(xdotool search --name '^Vantrel front panel' 2>/dev/null | head -n1 || true)"
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || fail "no window appeared"
# The display libraries a process has loaded, as the kernel maps them.
display_libraries() { grep -oE 'lib(SDL2|X11|wayland-client)[^/]*\.so[.0-9]*' "/proc/$1/maps" | sort -u || true; }
[ -n "$(display_libraries "$panel_pid")" ] || fail "the window's process maps no display library"

wait_for 10 grep -q "web panel at http://" "$work/err" || fail "the web server gave no address"
url=$(grep -o "http://[^ ]*" "$work/err" | head -n1)
# A readout of the panel's status: its screen as the web server reads it.
status() {
    python3 -c 'import json, sys, urllib.request
print(json.load(urllib.request.urlopen(sys.argv[1] + "api/status", timeout=5))[sys.argv[2]])' "$url" "$1" 2>/dev/null
}
shows_frames() { [ "$(status frames_shown)" -gt 0 ] 2>/dev/null; }
shows_tone() { [ "$(status tone_hz)" = "$1" ]; }

press() { xdotool "${2:-key}" --window "$window" "$1" 2>>"$work/err" || fail "the window is gone before $1"; }
wait_for 30 shows_frames || fail "the panel shows no frames"
press F12
wait_for 10 grep -q "saved the screen as" "$work/err" || fail "F12 did not say where it saved the screen"
press F1
wait_for 30 shows_tone 1414.0 || fail "F1 did not reach the panel: its tone reads $(status tone_hz)"
# Only the press: the panel may close its window before a release could reach it.
press Escape keydown

for _ in $(seq 100); do kill -0 "$panel_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$panel_pid" 2>/dev/null && fail "the panel did not end after Escape"
status=0
wait "$panel_pid" || status=$?

[ "$status" -eq 0 ] || fail "exit status $status, expected 0"
[ "$(tail -n1 "$work/out")" = "$banner" ] || fail "the last line on standard output is not the banner"
[ "$(sed -n 1p "$work/screen.txt")" = " 1414 Hz" ] || fail "row 0 reads '$(sed -n 1p "$work/screen.txt")', expected ' 1414 Hz'"
ls "$work"/vantrel-*.png >/dev/null 2>&1 || fail "F12 saved no picture"

# Headless with the display there: no window, so no display library.
"$vantrel" --ui none --web 127.0.0.1:0 >/dev/null 2>"$work/headless.err" &
headless_pid=$!
track "$headless_pid"
wait_for 10 grep -q "web panel at http://" "$work/headless.err" || fail "the headless run did not start"
loaded=$(display_libraries "$headless_pid")
kill "$headless_pid"
[ -z "$loaded" ] || fail "the headless run loaded $(echo $loaded)"
echo "ok: window"
