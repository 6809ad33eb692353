#!/usr/bin/env bash
# Disconnect soak: the front panel runs (headless, in real time) on a line to
# the board service, which is killed at a random point of the exchange and
# started again, CYCLES times. Each time the panel must find the line again
# and frames must resume by themselves. Prints how many cycles resumed and
# the resume times (from the restart until the restarted board has sent a
# whole frame), median and worst; exit status 1 when a cycle did not resume.
#
# Usage: soak.sh BUILD_DIR tcp|pty [CYCLES]   (default 5 cycles)
#   tcp: the board service on a TCP port of 127.0.0.1, restarted on the same port
#   pty: the board service on a pseudo-terminal it creates, reached through
#        the link it keeps (--link), which each restart points at its new one
set -euo pipefail

build="$(cd "${1:?usage: soak.sh BUILD_DIR tcp|pty [CYCLES]}" && pwd)"
kind="${2:?usage: soak.sh BUILD_DIR tcp|pty [CYCLES]}"
cycles="${3:-5}"
vantrel="$build/vantrel"
board="$build/vantrel-board"
[ "$kind" = tcp ] || [ "$kind" = pty ] || { echo "soak: the line kind is tcp or pty" >&2; exit 2; }
for program in "$vantrel" "$board"; do
    [ -x "$program" ] || { echo "soak: $program is not built" >&2; exit 2; }
done

work="$(mktemp -d)"
panel_pid='' board_pid=''
cleanup() {
    for pid in $panel_pid $board_pid; do kill "$pid" 2>/dev/null || true; done
    for pid in $panel_pid $board_pid; do wait "$pid" 2>/dev/null || true; done
    [ -n "${KEEP:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }

# start_board N ARGS...: the board service with its own log and address file.
start_board() {
    local n=$1
    shift
    "$board" --log "$work/board-$n.log" "$@" >"$work/board-$n.out" 2>"$work/board-$n.err" &
    board_pid=$!
    local end=$((SECONDS + 10))
    until [ -s "$work/board-$n.out" ]; do
        [ "$SECONDS" -lt "$end" ] || { echo "soak: the board service printed nothing" >&2; exit 1; }
        sleep 0.02
    done
    board_line=$(head -n1 "$work/board-$n.out")
}

# Whether the board of cycle $1 has sent a whole frame: more bytes to the PC
# than a frame's 1024 and its exchange.
frame_sent() {
    [ -f "$work/board-$1.log" ] &&
        awk '$2 == "<" { n += NF - 2 } END { exit !(n > 1100) }' "$work/board-$1.log"
}

if [ "$kind" = tcp ]; then
    start_board 0 --tcp 0
    port=${board_line##*:}
    line="tcp://$board_line"
    restart() { start_board "$1" --tcp "$port"; }
else
    line="$work/board-tty"
    start_board 0 --link "$line"
    restart() { start_board "$1" --link "$line"; }
fi

"$vantrel" --ui none --line "$line" >"$work/panel.out" 2>"$work/panel.err" &
panel_pid=$!

resumed=0 times=()
for ((cycle = 1; cycle <= cycles; ++cycle)); do
    end=$((SECONDS + 30))
    until frame_sent $((cycle - 1)); do
        [ "$SECONDS" -lt "$end" ] || break
        sleep 0.02
    done
    # At a random point of the exchanges: anywhere in a frame or between.
    sleep "0.$((RANDOM % 10))$((RANDOM % 10))"
    kill -KILL "$board_pid"
    wait "$board_pid" 2>/dev/null || true
    sleep 0.3
    started=$(now)
    restart "$cycle"
    end=$((SECONDS + 30))
    until frame_sent "$cycle"; do
        if [ "$SECONDS" -ge "$end" ]; then
            echo "cycle $cycle: frames did not resume within 30 s" >&2
            continue 2
        fi
        sleep 0.02
    done
    resumed=$((resumed + 1))
    times+=("$(awk -v a="$(now)" -v b="$started" 'BEGIN { printf "%.3f", a - b }')")
    kill -0 "$panel_pid" 2>/dev/null || { echo "soak: the panel ended early" >&2; cat "$work/panel.err" >&2; exit 1; }
done

stats=$(printf '%s\n' "${times[@]}" | sort -g | awk '
    { t[NR] = $1 }
    END { if (NR == 0) print "-", "-"; else printf "%.2f %.2f\n", (NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2), t[NR] }')
read -r median worst <<<"$stats"
notices=$(grep -c "line down" "$work/panel.err" || true)
summary="soak $kind: $resumed of $cycles cycles resumed; resume median $median s, worst $worst s; $notices line-down notices"
echo "$summary"
[ "$resumed" -eq "$cycles" ]
