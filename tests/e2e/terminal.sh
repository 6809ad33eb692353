#!/usr/bin/env bash
# The front panel in a terminal, driven through tmux: F12 saves the screen,
# the readouts follow F1 and a typed prompt entry, a small terminal gets its
# message and a scaled view, and however the program ends (a key outside the
# command table, Ctrl-C, SIGTERM, SIGINT, a crash signal) the terminal is
# given back as it was and, after a normal end, the banner line follows on
# the restored screen. A stop gives the terminal back too, and fg takes it
# again.
# Usage: terminal.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/../support/e2e.sh"

build="$(cd "${1:?usage: terminal.sh BUILD_DIR}" && pwd)"
vantrel="$build/vantrel"
banner="Vantrel 1.0 - support@vantrel.example"
e2e_built "$vantrel"
command -v tmux >/dev/null || { echo "FAIL: tmux is missing (scripts/deps.sh installs it)"; exit 1; }

e2e_start
runs=0
socket="$work/tmux-$runs"
tm() { tmux -S "$socket" -f /dev/null "$@"; }
at_exit 'tm kill-server 2>/dev/null'

# The pane runs a shell that notes the terminal's modes, runs the panel
# (under the shell's pid, so the test can signal it), notes the modes again
# and stays, so that the pane shows what the terminal was left with.
cat >"$work/run.sh" <<EOF
cd "$work"
stty -g >before
sh -c 'echo \$\$ >pid; exec "\$0" --ui terminal --fast' "$vantrel"
echo "exit status \$?"
stty -g >after
echo finished
exec sleep 600
EOF

pane() { tm capture-pane -p -t panel; }
fail_details() { pane | grep -v '^$' | cut -c1-200 | tail -20; }
pane_shows() { pane | grep -qE -- "$1"; }
# Waits up to 30 s for a pane line matching the extended regex $1; fails with $2.
wait_for_pane() { wait_for 30 pane_shows "$1" || fail "$2"; }
flag() { tm display-message -p -t panel "#{$1}"; }

# A pane of 330x60 running $1, on a server of its own for each run: a new one
# on the old socket could meet the old one still shutting down.
new_pane() {
    rm -f "$work/pid" "$work/before" "$work/after"
    tm kill-server 2>/dev/null || true
    runs=$((runs + 1))
    socket="$work/tmux-$runs"
    tm new-session -d -s panel -x 330 -y 60 "$1"
}

start() {
    new_pane "sh $work/run.sh"
    wait_for_pane '^1000 Hz \| 4000 lvl \| 6\.0 dB' "the readouts did not appear"
    [ "$(flag alternate_on)" = 1 ] || fail "the panel is not on the alternate screen"
    [ "$(flag cursor_flag)" = 0 ] || fail "the cursor shows over the picture"
    pid="$(cat "$work/pid")"
}

# After the program ended: the modes, the screen and the cursor as before.
expect_restored() {
    wait_for_pane '^finished$' "the program did not end ($1)"
    cmp -s "$work/before" "$work/after" || fail "terminal modes not restored ($1)"
    [ "$(flag alternate_on)" = 0 ] || fail "still on the alternate screen ($1)"
    [ "$(flag cursor_flag)" = 1 ] || fail "cursor still hidden ($1)"
    pane | grep -q $'\xe2\xa0' && fail "the picture is left on the normal screen ($1)"
    return 0
}

# The banner directly above the exit status: printed on the restored screen.
expect_banner_then() {
    pane | grep -v '^$' | grep -A1 -xF "$banner" | tail -1 | grep -qx "exit status $1" ||
        fail "no banner line before 'exit status $1'"
}

echo "== F12, F1, a small terminal, a prompt entry, then a key outside the table"
start
tm send-keys -t panel F12
wait_for_pane 'saved the screen as vantrel-[0-9]{8}-[0-9]{6}\.png$' "F12 did not save the screen"
shot="$(ls "$work"/vantrel-*.png)"
[ "$(head -c 4 "$shot" | tail -c 3)" = PNG ] || fail "F12 wrote no PNG file"
tm send-keys -t panel F1
wait_for_pane '^1414 Hz \| 4000 lvl' "F1 did not raise the frequency to 1414 Hz"
tm resize-window -t panel -x 100 -y 30
wait_for_pane '^Terminal too small: needs 320x51, has 100x30; scaled view' "no message in a small terminal"
[ "$(pane | grep -c $'\xe2\xa0')" -gt 5 ] || fail "no scaled picture in a small terminal"
tm resize-window -t panel -x 330 -y 60
wait_for_pane '^1414 Hz \| 4000 lvl' "the full view did not come back"
pane | grep -q 'too small' && fail "the message stayed after the terminal grew"
tm send-keys -t panel F6
wait_for_pane '^Please enter frequency' "F6 did not open the frequency prompt"
tm send-keys -t panel 2000 Enter
wait_for_pane '^2000 Hz \| 4000 lvl' "the typed frequency did not reach the readouts"
tm send-keys -t panel q
expect_restored "q"
expect_banner_then 0

echo "== Ctrl-C is a key outside the table"
start
tm send-keys -t panel C-c
expect_restored "Ctrl-C"
expect_banner_then 0

for signal in TERM INT; do
    echo "== SIG$signal"
    start
    kill -"$signal" "$pid"
    expect_restored "SIG$signal"
    expect_banner_then 0
done

echo "== Stopped and continued from an interactive shell"
# Job control needs a shell that has it: the panel runs as its job.
cat >"$work/job.sh" <<EOF
echo \$\$ >"$work/pid"
exec "$vantrel" --ui terminal --fast
EOF
new_pane "env PS1='shell> ' bash --norc --noprofile -i"
wait_for_pane '^shell>' "the shell did not start"
tm send-keys -t panel -l "sh $work/job.sh; echo \"exit status \$?\""
tm send-keys -t panel Enter
wait_for_pane '^1000 Hz \| 4000 lvl' "the readouts did not appear under the shell"
pid="$(cat "$work/pid")"
kill -TSTP "$pid"
wait_for_pane 'Stopped' "the panel did not stop"
[ "$(flag alternate_on)" = 0 ] || fail "a stopped panel keeps the alternate screen"
[ "$(flag cursor_flag)" = 1 ] || fail "a stopped panel keeps the cursor hidden"
tm send-keys -t panel fg Enter
wait_for_pane '^1000 Hz \| 4000 lvl' "the panel was not redrawn after fg"
[ "$(flag alternate_on)" = 1 ] || fail "the panel did not take the alternate screen back"
tm send-keys -t panel F1
wait_for_pane '^1414 Hz \| 4000 lvl' "keys do not reach the panel after fg"
tm send-keys -t panel q
# The stop already ended the shell's command line; after fg the banner is followed by the prompt.
# The shell prints its prompt a moment after the banner: wait for both.
prompt_after_banner() { pane | grep -v '^$' | grep -A1 -xF "$banner" | tail -1 | grep -qx 'shell>'; }
wait_for 30 prompt_after_banner || fail "no banner line followed by the prompt after fg and q"
[ "$(flag alternate_on)" = 0 ] || fail "still on the alternate screen after fg and q"
[ "$(flag cursor_flag)" = 1 ] || fail "cursor hidden after fg and q"

echo "== SIGTSTP without a shell to continue it: no stop, the panel carries on"
start
kill -TSTP "$pid"
tm send-keys -t panel F1
wait_for_pane '^1414 Hz \| 4000 lvl' "the panel did not carry on after SIGTSTP"
[ "$(flag alternate_on)" = 1 ] || fail "the panel left the alternate screen after SIGTSTP"
tm send-keys -t panel q
expect_restored "SIGTSTP without stop"
expect_banner_then 0

echo "== A crash signal"
start
kill -SEGV "$pid"
expect_restored "SIGSEGV"
pane | grep -q '^exit status 0$' && fail "a crash reported success"
pane | grep -qF "$banner" && fail "a crash printed the banner"

echo "PASS"
