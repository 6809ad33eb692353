# Helpers for the end-to-end scripts in tests/e2e, sourced by each of them
# after `set -euo pipefail` (it lives here, outside tests/e2e, so that it is
# not taken for a test of its own).
#
#   e2e_built PROGRAM...
#                   each PROGRAM is an executable, or the script ends
#                   saying which is not built
#   e2e_start       makes the scratch folder $work, removed at exit; with KEEP
#                   set it is kept and its name printed
#   track PID       a background process to stop (kill, then wait) at exit,
#                   if it is still running then
#   at_exit CMD     a command (evaluated then) to run at exit, before the
#                   tracked processes are stopped
#   fail MESSAGE    prints "FAIL: MESSAGE", then what the script's own
#                   fail_details function shows when it has one; exits 1
#   wait_for SECONDS COMMAND...
#                   runs COMMAND every 0.1 s until it succeeds; status 1 when
#                   it has not within SECONDS
#   png_size FILE   the width and height of a PNG, from its header: 640x200
#   bounded COMMAND...
#                   runs COMMAND, ended after 120 s: a run that hangs fails
#                   instead of holding up the suite (in the foreground; in
#                   the background $! would be a subshell, not the command)

e2e_pids=()
e2e_exit_steps=()

e2e_built() {
    local program
    for program in "$@"; do
        [ -x "$program" ] || { echo "FAIL: $program is not built"; exit 1; }
    done
}

e2e_start() {
    work="$(mktemp -d)"
    trap e2e_cleanup EXIT
}

track() { e2e_pids+=("$1"); }

at_exit() { e2e_exit_steps+=("$1"); }

e2e_cleanup() {
    local step pid
    for step in "${e2e_exit_steps[@]}"; do eval "$step" || true; done
    # Only those still this shell's children: the number of one that was
    # waited for may belong to another program by now.
    for pid in "${e2e_pids[@]}"; do e2e_child "$pid" && kill "$pid" 2>/dev/null || true; done
    for pid in "${e2e_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    if [ -n "${KEEP:-}" ]; then
        echo "kept $work"
    else
        rm -rf "$work"
    fi
}

# Whether PID is a child of this shell (running, or ended and not waited for).
e2e_child() {
    local stat ppid
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    read -r _ ppid _ <<<"${stat##*) }"  # after the command name: state, parent
    [ "$ppid" = "$$" ]
}

fail() {
    echo "FAIL: $*"
    if declare -F fail_details >/dev/null; then fail_details || true; fi
    exit 1
}

wait_for() {
    local limit=$1
    shift
    local end=$((SECONDS + limit))
    until "$@"; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.1
    done
}

bounded() { timeout -k 10 120 "$@"; }

# A TCP port on 127.0.0.1 that nothing listens on, below the range the
# kernel hands out to connections (which other tests make by the thousand).
free_port() {
    local port first
    read -r first _ </proc/sys/net/ipv4/ip_local_port_range
    while :; do
        port=$((20000 + RANDOM % (first - 20000)))
        ss -Htln "sport = :$port" | grep -q . || { echo "$port"; return; }
    done
}

png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d\n", $3 * 256 + $4, $7 * 256 + $8 }'; }
