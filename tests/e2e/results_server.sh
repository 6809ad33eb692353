#!/usr/bin/env bash
# A test line: a real PostgreSQL server (Debian's, in a scratch directory,
# on a Unix socket there) and 8 panels storing their sweeps in it at once
# through their local queues; the server is stopped in the middle of the
# run and started again. Every result arrives exactly once: per station the
# server holds as many as it made, under the very ids its queue sent, and
# the queues are empty.
# Usage: results_server.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/../support/e2e.sh"

build="$(cd "${1:?usage: results_server.sh BUILD_DIR}" && pwd)"
vantrel="$build/vantrel"
results="$build/vantrel-results"
e2e_built "$vantrel" "$results"
pg_bin=/usr/lib/postgresql/15/bin
[ -x "$pg_bin/initdb" ] || fail "PostgreSQL 15 is not installed (scripts/deps.sh test installs it)"
command -v sqlite3 >/dev/null || fail "sqlite3 is not installed (scripts/deps.sh test installs it)"

e2e_start
cd "$work"
# The server will not run as root: then it runs as the postgres user.
as_server=()
if [ "$(id -u)" = 0 ]; then
  id postgres >/dev/null 2>&1 || fail "running as root and there is no postgres user to run the server as"
  as_server=(runuser -u postgres --)
  chmod 755 "$work"
fi
mkdir pg
[ ${#as_server[@]} = 0 ] || chown postgres pg
socket="$work/pg"
server() { "${as_server[@]}" "$pg_bin/$@"; }
server initdb -D pg/data -U vantrel --auth=trust >pg/initdb.log 2>&1 || fail "initdb: $(tail -3 pg/initdb.log)"
start_server() {
  server pg_ctl -D pg/data -l pg/server.log -w -t 60 -o "-k $socket -c listen_addresses=''" start >/dev/null ||
    fail "the server did not start: $(tail -5 pg/server.log)"
}
start_server
at_exit "${as_server[*]} $pg_bin/pg_ctl -D $work/pg/data -m immediate stop >/dev/null 2>&1 || true"
server createdb -h "$socket" -U vantrel results || fail "createdb"
url="postgresql://vantrel@/results?host=$socket"
psql_() { "$pg_bin/psql" -X -A -t -q -h "$socket" -U vantrel results -c "$1"; }

# The lab's one command: the schema.
"$results" --results "$url" list >/dev/null || fail "vantrel-results could not make the schema"
[ "$(psql_ 'SELECT version FROM schema_version')" = 2 ] || fail "no schema version 2"

sweeps=150
keys='frames:2 F10 frames:2'
for ((i = 0; i < sweeps; i++)); do keys+=' F8 waitkey "10" Enter waitkey Enter'; done
panels=()
for s in 1 2 3 4 5 6 7 8; do
  mkdir "station$s"
  XDG_DATA_HOME="$work/station$s" "$vantrel" --ui none --fast --results "$url" --unit "station$s" \
    --keys "$keys Esc" >"station$s/out.txt" 2>"station$s/err.txt" &
  panels+=($!)
  track $!
done
arrived() { [ "$(psql_ 'SELECT count(*) FROM results' 2>/dev/null || echo 0)" -ge 40 ]; }
wait_for 60 arrived || fail "no results reached the server"
server pg_ctl -D pg/data -m fast stop >/dev/null || fail "the server did not stop"
# While it is away the stations queue what they measure.
queued() {
  local total=0 n
  for s in 1 2 3 4 5 6 7 8; do
    n=$(sqlite3 "station$s/vantrel/results-queue.sqlite" 'SELECT count(*) FROM results' 2>/dev/null || echo 0)
    total=$((total + n))
  done
  [ $total -ge 8 ]
}
wait_for 30 queued || fail "nothing was queued while the server was away"
sleep 1
start_server
for p in "${panels[@]}"; do
  wait "$p" || fail "a panel ended with status $?: $(cat station*/err.txt)"
done

total=0
for s in 1 2 3 4 5 6 7 8; do
  queue="station$s/vantrel/results-queue.sqlite"
  [ "$(sqlite3 "$queue" 'SELECT count(*) FROM results')" = 0 ] || fail "station$s still queues results: $(cat "station$s/err.txt")"
  sent="$(sqlite3 "$queue" 'SELECT id FROM sent ORDER BY id')"
  stored="$(psql_ "SELECT id FROM results WHERE unit = 'station$s' ORDER BY id")"
  [ "$(wc -l <<<"$stored")" = $sweeps ] || fail "the server holds $(wc -l <<<"$stored") results of station$s, not $sweeps"
  [ "$sent" = "$stored" ] || fail "station$s sent other ids than the server holds"
  total=$((total + sweeps))
done
[ "$(psql_ 'SELECT count(*) FROM results')" = $total ] || fail "the server holds $(psql_ 'SELECT count(*) FROM results') results, not $total"
[ "$(psql_ 'SELECT count(*) FROM steps')" = $((total * 10)) ] || fail "a result lacks steps"
# And reads back through vantrel-results.
[ "$("$results" --results "$url" list --unit station3 | wc -l)" = $sweeps ] || fail "vantrel-results list on the server"
id=$("$results" --results "$url" list --unit station3 | awk 'NR == 1 { print substr($1, 1, 8) }')
"$results" --results "$url" show "$id" | grep -q "^unit        station3$" || fail "vantrel-results show on the server"
echo PASS
