#!/usr/bin/env bash
# A far end that misbehaves on TCP:
#  1. a server that accepts each connection and closes it at once: in ten
#     seconds the panel says the line is down once, not once a reconnection;
#  2. a server that floods the line: the panel still goes through its key
#     script to the end, and the line stays up (bench/line_flood.sh measures
#     what the flood costs).
# Usage: flapping_line.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/../support/e2e.sh"

build="$(cd "${1:?usage: flapping_line.sh BUILD_DIR}" && pwd)"
vantrel="$build/vantrel"
e2e_built "$vantrel"
command -v socat >/dev/null || { echo "FAIL: socat is missing (scripts/deps.sh installs it)"; exit 1; }

e2e_start
cd "$work"
fail_details() { for f in *.err; do [ -s "$f" ] && { echo "--- $f"; tail -5 "$f"; }; done; }

serve() {  # ADDRESS: socat listening on a free port (set in $port), each connection wired to ADDRESS
    port=$(free_port)
    socat "tcp-listen:$port,bind=127.0.0.1,reuseaddr,fork" "$1" 2>/dev/null &
    track $!
    wait_for 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null || fail "socat does not listen on $port"
}

serve /dev/null  # reads nothing, so each connection ends at once
bounded "$vantrel" --ui none --line "tcp://127.0.0.1:$port" --keys 'ms:10000' >closing.out 2>closing.err ||
    fail "the panel on a closing server ended with status $?"
notices=$(grep -c "line" closing.err || true)
[ "$notices" -le 2 ] || fail "$notices notices in 10 s from a server that closes at once"
grep -q "line down" closing.err || fail "no notice that the line is down"

serve open:/dev/zero
bounded "$vantrel" --ui none --line "tcp://127.0.0.1:$port" --keys 'ms:3000 text:flood.txt' >flood.out 2>flood.err ||
    fail "the panel on a flooding server ended with status $?"
[ -s flood.txt ] || fail "the key script did not reach its end under the flood"
! grep -q "line down" flood.err || fail "the line went down under the flood"
echo "PASS: $notices notice(s) from a closing server"
