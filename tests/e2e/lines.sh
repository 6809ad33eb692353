#!/usr/bin/env bash
# Real lines end to end, with the board service at the far end:
#  1. on a pseudo-terminal, the front panel on its other end;
#  2. the board service on a serial device (one end of a socat pty pair);
#  3. through ser2net, raw TCP;
#  4. through ser2net, RFC 2217, which must also bring the device to the
#     panel's 28800 baud;
#  5. the board service on TCP, killed in the middle of a frame and started
#     again: the panel reconnects and frames resume;
#  6. the same on a serial device path (a socat pty link) that disappears
#     and comes back;
#  7. the board service on TCP keeps its panel while a second client
#     connects: the second is refused at once and named; with --take-over
#     it wins instead;
#  8. listening beyond loopback gives a warning, loopback none.
# Each run must reach its displayed frames with the measured readout of the
# 1000 Hz tone (within the crossing count's resolution), and the bytes must
# cross unchanged both ways.
# Usage: lines.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/../support/e2e.sh"

build="$(cd "${1:?usage: lines.sh BUILD_DIR}" && pwd)"
vantrel="$build/vantrel"
board="$build/vantrel-board"
PATH="$PATH:/usr/sbin:/sbin"
e2e_built "$vantrel" "$board"
for tool in socat ser2net ss; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/deps.sh installs it)"; exit 1; }
done

e2e_start
fail_details() {
    for f in "$work"/*.stderr "$work"/*.err; do
        [ -s "$f" ] && { echo "--- $f"; tail -5 "$f"; }
    done
}

listening() { ss -Htln "sport = :$1" | grep -q .; }

# start_board NAME ARGS...: the board service in the background; sets
# board_pid and board_line (what it printed: its pty, device or address).
start_board() {
    local name=$1
    shift
    "$board" --log "$work/$name.log" "$@" >"$work/$name.out" 2>"$work/$name.err" &
    board_pid=$!
    track "$board_pid"
    wait_for 10 test -s "$work/$name.out" || fail "$name: the board service printed nothing"
    board_line=$(head -n1 "$work/$name.out")
}

stop() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# The bytes of one direction ('>' from the PC, '<' to the PC) in a trace or
# board log, one a line.
bytes_of() { awk -v dir="$2" '$2 == dir { for (i = 3; i <= NF; i++) print $i }' "$1"; }
byte_count() { bytes_of "$1" "$2" | wc -l; }

# is_prefix SHORT LONG: the byte list in file SHORT begins the one in LONG.
is_prefix() { head -n "$(wc -l <"$1")" "$2" | cmp -s - "$1"; }

# What the panel received is what the board sent, and what the board read is
# what the panel sent (a tail may still have been on its way at the end).
check_transparent() {
    local name=$1 board_log=$2
    bytes_of "$work/$name.trace" '<' >"$work/$name.panel-in"
    bytes_of "$board_log" '<' >"$work/$name.board-out"
    bytes_of "$work/$name.trace" '>' >"$work/$name.panel-out"
    bytes_of "$board_log" '>' >"$work/$name.board-in"
    [ "$(wc -l <"$work/$name.panel-in")" -gt 6000 ] || fail "$name: the panel received too little"
    grep -qx ff "$work/$name.panel-in" || fail "$name: no 0xFF byte crossed the line"
    is_prefix "$work/$name.panel-in" "$work/$name.board-out" || fail "$name: the panel received other bytes than the board sent"
    is_prefix "$work/$name.board-in" "$work/$name.panel-out" || fail "$name: the board read other bytes than the panel sent"
}

# The measured frequency: 1000 Hz within the resolution of the crossing count
# (a crossing one sample off over the frame's 15 periods gives 998 or 1002).
# On a real line the tone's phase against the samples depends on when the
# packet arrived, so the board's noise can move a crossing by a sample.
check_readout() {
    local row hz
    row=$(sed -n 6p "$work/$1.txt")
    hz=$(printf '%s' "$row" | sed -n 's/^ *\([0-9][0-9]*\) Hz$/\1/p')
    [ -n "$hz" ] && [ "$hz" -ge 998 ] && [ "$hz" -le 1002 ] ||
        fail "$1: row 5 of the screen reads '$row', expected 1000 Hz (998 to 1002)"
}

# run_panel NAME LINE BOARD_PID BOARD_LOG: eight frames on LINE, headless;
# then the board service is stopped, which completes its log.
run_panel() {
    local name=$1 line=$2 board_pid=$3 board_log=$4
    bounded "$vantrel" --ui none --line "$line" --frames 8 --screen-text "$work/$name.txt" \
        --diag "$work/$name.diag" --trace "$work/$name.trace" >"$work/$name.stdout" 2>"$work/$name.stderr" ||
        fail "$name: the front panel ended with status $?"
    stop "$board_pid"
    check_readout "$name"
    ! grep -q timeout "$work/$name.diag" || fail "$name: timeouts on a healthy line: $(grep -m1 timeout "$work/$name.diag")"
    ! grep -q "line down" "$work/$name.trace" || fail "$name: the line went down"
    check_transparent "$name" "$board_log"
    echo "ok: $name"
}

# --- 1. Pseudo-terminal ---
start_board pty
run_panel pty "$board_line" "$board_pid" "$work/pty.log"

# --- 2. The board service on a serial device ---
socat pty,link="$work/ttyA",rawer pty,link="$work/ttyB",rawer 2>"$work/pair.err" &
pair_pid=$!
track "$pair_pid"
wait_for 10 test -e "$work/ttyA" -a -e "$work/ttyB" || fail "device: socat made no pty pair"
start_board device --device "$work/ttyA"
run_panel device "$work/ttyB" "$board_pid" "$work/device.log"
stop "$pair_pid"

# --- 3 and 4. ser2net, raw and RFC 2217, each on a board of its own ---
start_board raw-board
raw_pty=$board_line
raw_board=$board_pid
# This board runs at 9600 baud, as its ser2net connector opens the device:
# the panel's own 28800 has to come through RFC 2217.
start_board rfc-board --baud 9600
rfc_pty=$board_line
rfc_board=$board_pid
# start_ser2net: ser2net on two free ports, raw_port and rfc_port. Another
# program can take a port between its choice and ser2net's bind; then new
# ones are chosen.
start_ser2net() {
    local attempt
    for attempt in 1 2 3 4 5; do
        raw_port=$(free_port)
        rfc_port=$(free_port)
        [ "$raw_port" != "$rfc_port" ] || continue
        cat >"$work/ser2net.yaml" <<EOF
%YAML 1.1
---
connection: &raw
    accepter: tcp,127.0.0.1,$raw_port
    enable: on
    options:
      kickolduser: true
    connector: serialdev,$raw_pty,28800n81,local
connection: &rfc2217
    accepter: telnet(rfc2217),tcp,127.0.0.1,$rfc_port
    enable: on
    options:
      kickolduser: true
    connector: serialdev,$rfc_pty,9600n81,local
EOF
        ser2net -n -d -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >"$work/ser2net.err" 2>&1 &
        local pid=$!
        track "$pid"
        wait_for 10 ser2net_ready "$pid"
        ser2net_listens "$pid" && return
        # One that could not open a port does not end on SIGTERM.
        kill -KILL "$pid"
        wait "$pid" 2>/dev/null || true
    done
    fail "ser2net does not listen on $raw_port and $rfc_port: $(cat "$work/ser2net.err")"
}
# Whether ser2net PID listens on both ports; ready when it does or when it
# could not open one.
ser2net_listens() {
    ss -Htlnp "sport = :$raw_port" | grep -q "pid=$1," && ss -Htlnp "sport = :$rfc_port" | grep -q "pid=$1,"
}
ser2net_ready() { ser2net_listens "$1" || grep -q "Unable to startup" "$work/ser2net.err"; }
start_ser2net
run_panel ser2net-raw "tcp://127.0.0.1:$raw_port" "$raw_board" "$work/raw-board.log"
run_panel ser2net-rfc2217 "rfc2217://127.0.0.1:$rfc_port" "$rfc_board" "$work/rfc-board.log"
grep -q "the peer set the line to 28800 8N1" "$work/rfc-board.log" ||
    fail "ser2net-rfc2217: the panel's line settings did not reach the device"

# --- 5 and 6. Disconnects ---

# The panel's trace shows frame data coming in the middle of its frame $1 or later.
mid_frame() {
    local trace=$1 frames=$2 last
    [ -f "$trace" ] || return 1
    [ "$(byte_count "$trace" '<')" -gt $((frames * 1040 + 300)) ] || return 1
    last=$(grep -v '#' "$trace" | tail -n1)
    [ "$(echo "$last" | awk '{ print $2, NF }')" = "< 18" ]  # a full burst of frame words
}

# start_panel NAME LINE: the panel on LINE in the background for 14 frames,
# headless; sets panel_pid.
start_panel() {
    local name=$1 line=$2
    # timeout itself in the background (not bounded, a function): $! is then
    # the process that takes the panel down with it.
    timeout -k 10 120 "$vantrel" --ui none --line "$line" --frames 14 --screen-text "$work/$name.txt" \
        --diag "$work/$name.diag" --trace "$work/$name.trace" >"$work/$name.stdout" 2>"$work/$name.stderr" &
    panel_pid=$!
    track "$panel_pid"
}

# The trace shows the panel going on for longer than its retry interval (1 s)
# after the loss: it retried meanwhile. (A trace line is written when the
# line has been serviced, and on a real line virtual time follows the wall
# clock.)
retried() { awk '/line down/ { down = $1 } down != "" && $1 > down + 1.2 { found = 1; exit } END { exit !found }' "$1"; }

# disconnect NAME LINE RESTART...: the panel on LINE (the board service
# started before as board_pid); the board is killed in the middle of a
# frame, RESTART brings it back, and the panel must carry on to its frames.
disconnect() {
    local name=$1 line=$2
    shift 2
    start_panel "$name" "$line"
    wait_for 30 mid_frame "$work/$name.trace" 3 || fail "$name: no frames before the disconnect"
    kill -KILL "$board_pid"
    wait "$board_pid" 2>/dev/null || true
    wait_for 10 grep -q "line down" "$work/$name.trace" || fail "$name: the panel did not notice the disconnect"
    wait_for 30 retried "$work/$name.trace" || fail "$name: the panel stopped while its line was down"
    "$@"
    local status=0
    wait "$panel_pid" || status=$?
    [ "$status" -eq 0 ] || fail "$name: the front panel ended with status $status"
    # The first failure of the run is a frame word that did not come.
    local first
    first=$(grep -m1 timeout "$work/$name.diag" || true)
    [[ "$first" == "get_int timeout"* ]] || fail "$name: the first failure is '$first', not a frame word's"
    grep -q "line up again" "$work/$name.trace" || fail "$name: no reconnection in the trace"
    [ "$(grep -c "line down" "$work/$name.stderr")" -eq 1 ] || fail "$name: not one message for the loss"
    [ "$(grep -c "line up again" "$work/$name.stderr")" -eq 1 ] || fail "$name: not one message for the return"
    # Frames resumed: the new board sent whole frames, and the run reached its 14.
    [ "$(byte_count "$work/$name-2.log" '<')" -gt 3000 ] || fail "$name: no frames after the reconnection"
    echo "ok: $name"
}

start_board tcp --tcp 0
tcp_address=$board_line
restart_tcp() { start_board tcp-disconnect-2 --tcp "${tcp_address##*:}"; }
disconnect tcp-disconnect "tcp://$tcp_address" restart_tcp

# A stable device path: a socat pty link in front of the board service on TCP.
link_board() {
    socat pty,link="$work/ttyV",rawer "tcp:$1" 2>>"$work/link.err" &
    track "$!"
    wait_for 10 test -e "$work/ttyV" || fail "device-disconnect: socat made no pty link"
}
start_board device-disconnect-board --tcp 0
link_address=$board_line
link_board "$link_address"
restart_link() {
    start_board device-disconnect-2 --tcp "${link_address##*:}"
    wait_for 10 test ! -e "$work/ttyV" || true  # the old link is gone with its socat
    link_board "$link_address"
}
disconnect device-disconnect "$work/ttyV" restart_link

# --- 7. One peer at a time on TCP ---

# second_client ADDRESS NAME: a client from 127.0.0.2 (so that the board's
# note tells it from the panel) that reads until the board closes the
# connection, for at most 10 s; its status and what it read are kept.
second_client() {
    local status=0
    timeout 10 socat -u "tcp:$1,bind=127.0.0.2" - >"$work/$2.in" 2>"$work/$2.err" || status=$?
    echo "$status" >"$work/$2.status"
}

# The panel's eight frames are unaffected by a client that comes in the
# middle of its first one: that client is closed at once, and named.
start_board keep --tcp 0
keep_address=$board_line
(if wait_for 30 mid_frame "$work/keep.trace" 1; then second_client "$keep_address" keep-second; fi) &
track "$!"
run_panel keep "tcp://$keep_address" "$board_pid" "$work/keep.log"
wait_for 15 test -s "$work/keep-second.status" || fail "keep: the second client did not end"
[ "$(cat "$work/keep-second.status")" -eq 0 ] ||
    fail "keep: the second client was not closed at once (status $(cat "$work/keep-second.status"))"
[ ! -s "$work/keep-second.in" ] || fail "keep: the second client received bytes"
grep -q "refused 127\.0\.0\.2:[0-9]" "$work/keep.err" || fail "keep: no message names the refused client"
grep -q "# refused 127\.0\.0\.2:[0-9]" "$work/keep.log" || fail "keep: the log does not name the refused client"
echo "ok: keep, the second client refused"

# With --take-over the newest connection wins: the panel loses its line.
start_board take-over --tcp 0 --take-over
start_panel take-over "tcp://$board_line"
wait_for 30 mid_frame "$work/take-over.trace" 1 || fail "take-over: no frames before the second client"
second_client "$board_line" take-over-second &
track "$!"
wait_for 10 grep -q "line down" "$work/take-over.trace" || fail "take-over: the panel kept its line"
wait_for 5 grep -q "# peer 127\.0\.0\.2:[0-9]* connected" "$work/take-over.log" ||
    fail "take-over: the second client was not taken"
stop "$panel_pid"
stop "$board_pid"
echo "ok: take-over"

# --- 8. Listening beyond loopback ---
# (0.0.0.0 is bound only for a moment, and nothing connects to it.)
while read -r address warned; do
    name="listen-${address//[:.]/-}"
    start_board "$name" --tcp 0 --listen "$address"
    stop "$board_pid"
    if grep -q "no authentication" "$work/$name.err"; then said=yes; else said=no; fi
    [ "$said" = "$warned" ] || fail "listening on $address: warning '$said', expected '$warned': $(cat "$work/$name.err")"
done <<EOF
127.0.0.1 no
::1 no
127.0.0.2 no
::ffff:127.0.0.1 no
0.0.0.0 yes
EOF
echo "ok: listen warnings"
