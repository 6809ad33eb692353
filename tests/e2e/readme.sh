#!/usr/bin/env bash
# Every example command of the README, run as it stands from where the README
# says to run it: the top of the repository, after scripts/run.sh. The
# commands are taken from the README's indented code blocks (a line starting
# with build/, scripts/, cmake or sudo, with its continuation lines), so they
# cannot drift from what the programs do. They run in a view of the
# repository (its top-level entries linked into a scratch directory, build/
# being the tree under test), with a scratch HOME, no display and no terminal,
# so a panel runs headless. A command that runs until it is stopped (a panel
# without --frames or --keys, the board service) must still be running after
# a few seconds; a command given with & runs in the background for the rest
# of its block. Commands that would reach outside this machine's scratch
# space are skipped, each with its reason.
# Usage: readme.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/../support/e2e.sh"

build="$(cd "${1:?usage: readme.sh BUILD_DIR}" && pwd)"
top="$(cd "$(dirname "$0")/../.." && pwd -P)"

e2e_start
# A block's background commands, each in a process group of its own.
background=()
stop_background() {
    for pid in "${background[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
    for pid in "${background[@]}"; do wait "$pid" 2>/dev/null || true; done
    background=()
}
at_exit stop_background

view="$work/repository"
mkdir -p "$view" "$work/home" "$work/commands"
for entry in "$top"/*; do
    [ "$(basename "$entry")" = build ] || ln -s "$entry" "$view/"
done
ln -s "$build" "$view/build"

# One file a command, named BLOCK-COMMAND.sh.
awk -v dir="$work/commands" '
    function flush() { if (text != "") { close(file); text = "" } }
    /^    / {
        if (!in_block) { block++; count = 0; in_block = 1 }
        line = substr($0, 5)
        if (continued) { print line > file; continued = line ~ /[\\|]$/; next }
        if (line ~ /^(build\/|scripts\/|cmake |sudo )/) {
            flush()
            file = sprintf("%s/%03d-%02d.sh", dir, block, ++count)
            text = line
            print line > file
            continued = line ~ /[\\|]$/
        }
        next
    }
    /^$/ { continued = 0; next }
    { flush(); in_block = 0; continued = 0 }
' "$top/README.md"

# Why a command is not run here, or nothing.
skip_reason() {
    local command=$1
    case $command in
    scripts/test.sh*) echo "the test command itself" ;;
    sudo\ apt\ install*) echo "installs into the system; tests/e2e/package.sh unpacks the same package into a scratch root" ;;
    *lab-server*) echo "names a network serial server of the user's lab" ;;
    */dev/ttyUSB*) echo "names a USB serial adapter this machine does not have" ;;
    cmake\ *build-fuzz*) echo "the fuzz build, which scripts/test.sh makes and runs itself" ;;
    *--link\ /tmp/board-tty*)
        [ ! -e /tmp/board-tty ] || echo "another run on this machine holds /tmp/board-tty" ;;
    scripts/*)
        [ "$(cd "$build" && pwd -P)" = "$(cd "$top" && pwd -P)/build" ] ||
            echo "builds into build/, which is not the tree under test" ;;
    *--tcp\ 7001*)
        ! ss -Htln 'sport = :7001' 2>/dev/null | grep -q . || echo "port 7001 is in use on this machine" ;;
    esac
}

# A panel or board service that nothing tells to end.
runs_until_stopped() {
    [[ $1 =~ ^(scripts/run\.sh|build/vantrel|build/vantrel-board)([[:space:]]|$) ]] &&
        ! [[ $1 =~ --(frames|keys|list-ports|version|help)([[:space:]=]|$) ]]
}

cd "$view"
unset DISPLAY WAYLAND_DISPLAY XDG_CONFIG_HOME
export HOME="$work/home"
ran=0 skipped=0 block=""
for file in "$work"/commands/*.sh; do
    name="$(basename "$file" .sh)"
    command="$(cat "$file")"
    if [ "${name%-*}" != "$block" ]; then
        stop_background
        block="${name%-*}"
    fi
    reason="$(skip_reason "$command")"
    if [ -n "$reason" ]; then
        echo "skipped: $command  ($reason)"
        skipped=$((skipped + 1))
        continue
    fi
    echo "run: $command"
    ran=$((ran + 1))
    if [[ $command == *'&' ]]; then
        setsid bash -c "${command%&}" </dev/null 2>"$work/$name.err" &
        background+=($!)
        sleep 2  # it prints what the next command reads
    elif runs_until_stopped "$command"; then
        status=0
        timeout -k 5 4 bash -c "$command" </dev/null >"$work/$name.out" 2>"$work/$name.err" || status=$?
        [ "$status" -eq 124 ] || fail "'$command' ended with status $status: $(cat "$work/$name.err")"
        # It had started: a headless panel says so, a board service names its line.
        grep -Eq 'running headless|^/dev/pts/|127\.0\.0\.1' "$work/$name.out" "$work/$name.err" ||
            fail "'$command' had not started: $(cat "$work/$name.out" "$work/$name.err")"
    else
        status=0
        bounded bash -c "$command" </dev/null >"$work/$name.out" 2>"$work/$name.err" || status=$?
        [ "$status" -eq 0 ] || fail "'$command' ended with status $status: $(cat "$work/$name.err")"
    fi
done
stop_background
[ "$ran" -ge 10 ] || fail "only $ran commands were run: the README's examples were not found"

# What the examples made is there.
[ "$(png_size spectrum.png)" = "640x200" ] || fail "no spectrum picture"
[ "$(png_size sweep.png)" = "640x350" ] || fail "the sweep's plot is not the last picture of sweep.png"
grep -q ' Hz' up.txt || fail "no frequency readout in up.txt"
case "$(head -n 1 sweep.csv)" in step,frequency_hz,span,db,*amplitude*phase*) ;; *) fail "sweep.csv has no sweep" ;; esac
[ "$(($(wc -l <frames.csv) - 1))" -ge 9 ] || fail "frames.csv holds $(($(wc -l <frames.csv) - 1)) frames"
cmp -s live.txt replayed.txt || fail "the replay shows another screen than the recorded run"
if [ -e pty.txt ]; then
    grep -q '^/dev/pts/' pty.txt || fail "the board service printed no pseudo-terminal: $(cat pty.txt)"
fi
"$HOME/.local/bin/vantrel" --version | grep -q '^vantrel ' || fail "cmake --install gave no vantrel in ~/.local/bin"
[ -s "$HOME/.local/share/man/man1/vantrel.1.gz" ] || fail "cmake --install gave no manual page"

# The scripts found the repository itself, not the view: the build tree still
# belongs to it.
grep -qx "vantrel_SOURCE_DIR:STATIC=$top" "$build/CMakeCache.txt" ||
    fail "the build tree was configured from another source path"

echo "PASS: $ran commands run, $skipped skipped"
