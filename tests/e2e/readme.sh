#!/usr/bin/env bash
# Every set-up path and example command of the README, run as it stands and
# in its order, as a new user runs them: from the top of a fresh copy of the
# repository (the files git lists, tracked or not ignored: no build tree), with
# a scratch HOME, no display and no terminal, so a panel runs headless.
# scripts/run.sh builds the copy's own build/, the commands after it use that
# (`cmake --install build --prefix ~/.local` and scripts/package.sh among
# them), and no other test's build is touched. The commands are taken from
# the README's indented code blocks (a line starting with build/, scripts/,
# cmake or sudo, with its continuation lines), so they cannot drift from what
# the programs do. A command that runs until it is stopped (a panel without
# --frames or --keys, the board service) must start, keep running and end
# with status 0 on SIGTERM; a command given with & runs in the background for
# the rest of its block, and the next command starts once it has made what
# that reads. Commands that would reach outside this machine's scratch space
# are skipped, each with its reason.
# Usage: readme.sh BUILD_DIR (not used: the README's paths build their own)
set -euo pipefail
source "$(dirname "$0")/../support/e2e.sh"

top="$(cd "$(dirname "$0")/../.." && pwd -P)"
git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1 || fail "$top is not a git work tree"

e2e_start
# A block's background commands, each in a process group of its own.
background=()
stop_background() {
    for pid in "${background[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
    for pid in "${background[@]}"; do wait "$pid" 2>/dev/null || true; done
    background=()
}
at_exit stop_background

tree="$work/repository"
mkdir -p "$tree" "$work/home" "$work/commands"
git -C "$top" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
        if [ -e "$top/$file" ] || [ -L "$top/$file" ]; then printf '%s\0' "$file"; fi  # not a deletion yet to commit
    done | tar -C "$top" --null -T - -cf - | tar -C "$tree" -xf -
tree="$(cd "$tree" && pwd -P)"

# One file a command, named BLOCK-COMMAND.sh. A fenced Python block whose
# first line is #!/usr/bin/python3 is a program of the indented block before
# it (which may have started what it talks to), run by that python.
awk -v dir="$work/commands" '
    function flush() { if (text != "") { close(file); text = "" } }
    /^```python$/ { flush(); in_block = 0; continued = 0; fence = 1; next }
    fence == 1 && /^#!\/usr\/bin\/python3$/ {
        file = sprintf("%s/%03d-%02d.sh", dir, block, ++count)
        print "/usr/bin/python3 - <<\047PYTHON\047" > file
        fence = 2
        next
    }
    fence == 1 { fence = 0 }
    fence == 2 && /^```$/ { print "PYTHON" > file; close(file); fence = 0; next }
    fence == 2 { print > file; next }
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
' "$tree/README.md"

# A command that names what there is one of on the machine (TCP ports 7001
# and 5025, /tmp/board-tty) takes this lock, held from then on, so that two
# runs of this test never take them at once.
names_machine_wide() { [[ $1 == *--link\ /tmp/board-tty* || $1 == *--tcp\ 7001* || $1 == *--scpi\ 5025* ]]; }
machine_lock=""
lock_machine_wide_names() {
    [ -z "$machine_lock" ] || return 0
    exec {machine_lock}>>/tmp/vantrel-readme-test.lock
    flock -w 300 "$machine_lock" || fail "another run of the README test held its lock for 5 minutes"
}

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
        [ ! -e /tmp/board-tty ] || echo "another program on this machine holds /tmp/board-tty" ;;
    *--tcp\ 7001*)
        ! ss -Htln 'sport = :7001' 2>/dev/null | grep -q . || echo "port 7001 is in use on this machine" ;;
    *--scpi\ 5025*)
        ! ss -Htln 'sport = :5025' 2>/dev/null | grep -q . || echo "port 5025 is in use on this machine" ;;
    esac
}

# A panel or board service that nothing tells to end.
runs_until_stopped() {
    [[ $1 =~ ^(scripts/run\.sh|build/vantrel|build/vantrel-board)([[:space:]]|$) ]] &&
        ! [[ $1 =~ --(frames|keys|list-ports|version|help)([[:space:]=]|$) ]]
}

# True once a background command has made what the next command reads: the
# file it writes (> FILE) holds a line, or its --link PATH is there.
made_what_is_read() {
    if [[ $1 =~ \>\ *([^[:space:]\&]+) ]]; then
        [ -s "${BASH_REMATCH[1]}" ]
    elif [[ $1 =~ --link\ +([^[:space:]\&]+) ]]; then
        [ -e "${BASH_REMATCH[1]}" ]
    else
        fail "cannot tell when '$1' is ready: it writes no file and makes no link"
    fi
}

# True once a command started as PID has started (a headless panel says so, a
# board service names its line) or has ended.
started_or_ended() {
    grep -Eqs 'running headless|^/dev/pts/|127\.0\.0\.1' "$2" "$3" || ! kill -0 "$1" 2>/dev/null
}

cd "$tree"
unset DISPLAY WAYLAND_DISPLAY XDG_CONFIG_HOME BUILD_DIR BUILD_TARGETS BUILD_TYPE
export HOME="$work/home"
ran=0 skipped=0 block="" packaged=""
for file in "$work"/commands/*.sh; do
    name="$(basename "$file" .sh)"
    command="$(cat "$file")"
    if [ "${name%-*}" != "$block" ]; then
        stop_background
        block="${name%-*}"
    fi
    if names_machine_wide "$command"; then lock_machine_wide_names; fi
    reason="$(skip_reason "$command")"
    if [ -n "$reason" ]; then
        echo "skipped: $command  ($reason)"
        skipped=$((skipped + 1))
        continue
    fi
    echo "run: $command"
    ran=$((ran + 1))
    # The install is tested on what scripts/run.sh built: scripts/package.sh
    # builds all it installs too, so after it a run.sh that does not would pass.
    case $command in
    scripts/package.sh*) packaged=yes ;;
    cmake\ --install*) [ -z "$packaged" ] || fail "the README gives '$command' after scripts/package.sh" ;;
    esac
    out="$work/$name.out" err="$work/$name.err"
    if [[ $command == *'&' ]]; then
        setsid bash -c "${command%&}" </dev/null >"$out" 2>"$err" &
        background+=($!)
        wait_for 60 made_what_is_read "$command" || fail "'$command' made nothing within 60 s: $(cat "$err")"
    elif runs_until_stopped "$command"; then
        # Up to 8 minutes: the first scripts/run.sh builds the programs.
        setsid bash -c "exec $command" </dev/null >"$out" 2>"$err" &
        pid=$!
        background+=("$pid")  # stopped at exit if a check fails first
        wait_for 480 started_or_ended "$pid" "$out" "$err" || true
        kill -0 "$pid" 2>/dev/null || fail "'$command' did not keep running: $(cat "$out" "$err")"
        grep -Eq 'running headless|^/dev/pts/|127\.0\.0\.1' "$out" "$err" ||
            fail "'$command' had not started within 8 minutes: $(cat "$out" "$err")"
        kill -TERM "$pid"
        status=0
        wait "$pid" || status=$?
        [ "$status" -eq 0 ] || fail "'$command' ended with status $status on SIGTERM: $(cat "$err")"
    else
        status=0
        bounded bash -c "$command" </dev/null >"$out" 2>"$err" || status=$?
        [ "$status" -eq 0 ] || fail "'$command' ended with status $status: $(cat "$err")"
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
# The set-up paths: the package, and the install after scripts/run.sh.
[ "$(dpkg-deb -f build/vantrel_*.deb Package 2>/dev/null)" = vantrel ] || fail "scripts/package.sh made no package"
version="$(sed -n 's/^project(vantrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
[ "$("$HOME/.local/bin/vantrel" --version)" = "vantrel $version" ] || fail "cmake --install gave no vantrel in ~/.local/bin"
for installed in bin/vantrel-board bin/vantrel-plot share/man/man1/vantrel.1.gz share/man/man1/vantrel-board.1.gz \
    share/doc/vantrel/README.md share/bash-completion/completions/vantrel; do
    [ -s "$HOME/.local/$installed" ] || fail "cmake --install gave no ~/.local/$installed"
done
grep -qx "vantrel_SOURCE_DIR:STATIC=$tree" build/CMakeCache.txt ||
    fail "the build tree was configured from another source path"

echo "PASS: $ran commands run, $skipped skipped"
