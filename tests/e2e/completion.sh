#!/usr/bin/env bash
# The bash completion: sourced into bash, it offers the values of --ui,
# --sut, --uart and --colours, the host's serial devices for --line, and
# exactly the options each program's --help lists.
# Usage: completion.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/../support/e2e.sh"

build="$(cd "${1:?usage: completion.sh BUILD_DIR}" && pwd)"
top="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=../../packaging/vantrel.bash-completion
source "$top/packaging/vantrel.bash-completion"

e2e_start

# The candidates bash offers for the words given, the last one being typed.
candidates() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMPREPLY=()
    _vantrel
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
expect() {  # EXPECTED WORDS...
    local want=$1
    shift
    local got
    got="$(candidates "$@")"
    [ "$got" = "$want" ] || fail "'$*' offers '$got', not '$want'"
}

for program in vantrel vantrel-board vantrel-plot vantrel-results; do
    complete -p "$program" | grep -q -- "-F _vantrel" || fail "no completion for $program"
done

expect "none terminal window" vantrel --ui ""
expect "terminal" vantrel --ui t
expect "none terminal window" vantrel --ui = ""
expect "bandpass lowpass wire" vantrel --sut ""
expect "lowpass" vantrel 2 --fast --sut lo
expect "16450 16550a 8250" vantrel --uart ""
expect "cga readable" vantrel --colours ""
expect "bandpass lowpass wire" vantrel-board --sut ""
expect "c d f i l" vantrel-plot --type ""
expect "csv frd json" vantrel-results export 3f --format ""
expect "compare" vantrel-results comp
expect "" vantrel --frames ""

# --line: the built-in board, the URL forms and the serial devices there are
# (pseudo-terminals aside: other programs open and close them meanwhile).
devices=""
for device in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA* /dev/rfcomm* /dev/serial/by-id/*; do
    [ -e "$device" ] && devices+=" $device"
done
sorted() { printf '%s\n' "$@" | sort | tr '\n' ' ' | sed 's/ $//'; }
offered="$(sorted $(candidates vantrel --line "" | tr ' ' '\n' | grep -v '^/dev/pts/'))"
[ "$offered" = "$(sorted board tcp:// rfc2217:// replay: $devices)" ] || fail "'vantrel --line ' offers '$offered'"
for pts in $(candidates vantrel --line /dev/pts/); do
    [[ $pts =~ ^/dev/pts/[0-9]+$ ]] || fail "'vantrel --line /dev/pts/' offers $pts"
done

# File options complete file names.
cd "$work"
touch sweep-a.csv sweep-b.csv
expect "sweep-a.csv sweep-b.csv" vantrel --sweep-csv sw
expect "sweep-a.csv sweep-b.csv" vantrel-plot --column db -o x.png sw
cd - >/dev/null

# The options offered are the ones each program's --help lists.
for program in vantrel vantrel-board vantrel-plot vantrel-results; do
    listed="$(XDG_CONFIG_HOME=/nonexistent "$build/$program" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u |
        tr '\n' ' ' | sed 's/ $//')"
    offered="$(candidates "$program" -- | tr ' ' '\n' | grep -- '^--' | sort -u | tr '\n' ' ' | sed 's/ $//')"
    [ "$listed" = "$offered" ] || fail "$program: --help lists '$listed', the completion offers '$offered'"
done

echo "PASS"
