#!/usr/bin/env bash
# Headless runs that a key script or a stop request ends: a script that can
# never go on ends the run with status 2 naming its token, an empty one ends
# it at once, one that ends during its sweep says the sweep CSV has no result;
# SIGTERM at any moment of a web panel's start ends the run normally and
# leaves nothing behind.
# Usage: key_scripts.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/../support/e2e.sh"

build="$(cd "${1:?usage: key_scripts.sh BUILD_DIR}" && pwd)"
vantrel="$build/vantrel"
e2e_built "$vantrel"
banner="Vantrel 1.0 - support@vantrel.example"

e2e_start
cd "$work"

# ends STATUS MESSAGE ARGS...: the run ends by itself with STATUS and the
# banner, and MESSAGE (if not empty) on standard error.
ends() {
    local expected=$1 message=$2
    shift 2
    local status=0
    timeout -k 5 30 "$vantrel" --ui none "$@" >out.txt 2>err.txt </dev/null || status=$?
    [ "$status" -eq "$expected" ] || fail "$* ended with $status, not $expected: $(cat err.txt)"
    [ "$(cat out.txt)" = "$banner" ] || fail "$*: no banner: $(cat out.txt)"
    [ -z "$message" ] || grep -qF -- "$message" err.txt || fail "$*: '$(cat err.txt)' lacks '$message'"
}

ends 2 "key script: 'waitkey' waits for the panel to wait for a key, but it shows live frames" \
    --fast --keys 'frames:2 waitkey'
ends 2 "key script: 'waitkey'" --fast --keys 'F1 waitkey'
ends 0 "" --fast --keys ''
ends 0 "" --keys ''  # paced: at once all the same
ends 0 "the key script ended during a sweep: the sweep CSV s.csv holds no result of it" \
    --fast --sweep-csv s.csv --keys 'frames:3 F8 waitkey "50" Enter frames:5'
[ ! -s s.csv ] || fail "the sweep CSV holds something: $(head -2 s.csv)"
ends 0 "" --fast --sweep-csv s.csv --keys 'frames:3 F8 waitkey "5" Enter waitkey Esc'
[ "$(wc -l <s.csv)" -eq 6 ] || fail "the sweep CSV lacks the result: $(cat s.csv)"
! grep -q "holds no result" err.txt || fail "a finished sweep was called lost"

# SIGTERM just as the web panel has printed its URL, and a little later.
mkdir tmp
run=0
for delay in 0 0 0 0 0 0.01 0.05 0.2; do
    run=$((run + 1))  # files of their own: a run's URL is never the one before's
    TMPDIR="$work/tmp" "$vantrel" --ui none --web 127.0.0.1:0 >"out.$run" 2>"err.$run" </dev/null &
    pid=$!
    track "$pid"
    wait_for 10 grep -q "web panel at" "err.$run" || fail "no URL: $(cat "err.$run")"
    sleep "$delay"
    kill -TERM "$pid"
    status=0
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || fail "SIGTERM $delay s after the URL: status $status: $(cat "err.$run")"
    [ "$(cat "out.$run")" = "$banner" ] || fail "SIGTERM $delay s after the URL: no banner"
    [ -z "$(ls tmp)" ] || fail "SIGTERM $delay s after the URL left $(ls tmp)"
done
echo "key scripts and stop requests: all cases passed"
