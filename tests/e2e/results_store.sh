#!/usr/bin/env bash
# The results store as the panel writes it: two sweeps of the low-pass
# averaged and judged, kept with who measured them (the store named by a
# line of the defaults file, in its default place), read back with the
# sqlite3 program; a panel killed with SIGKILL while it stores sweep after
# sweep, and one whose store fills a small file system, both leaving an
# intact store that holds every result whole.
# Usage: results_store.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/../support/e2e.sh"

build="$(cd "${1:?usage: results_store.sh BUILD_DIR}" && pwd)"
top="$(cd "$(dirname "$0")/../.." && pwd)"
vantrel="$build/vantrel"
e2e_built "$vantrel"
command -v sqlite3 >/dev/null || fail "sqlite3 is not installed (scripts/deps.sh test installs it)"

e2e_start
cd "$work"

sweeps() { # N sweeps of S steps, the first after selecting swept sine
  local n=$1 s=$2 keys='frames:2 F10 frames:2'
  for ((i = 0; i < n; i++)); do keys+=" F8 waitkey \"$s\" Enter waitkey Enter"; done
  echo "$keys Esc"
}
cp "$top/docs/lowpass.mask" mask.txt

# --results alone, from the defaults file: $XDG_DATA_HOME/vantrel/results.sqlite.
mkdir -p config/vantrel
echo "--results" >config/vantrel/vantrel.conf
XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data bounded "$vantrel" --ui none --fast --sut lowpass \
  --unit 4711 --operator ada --session 'batch 7' --tag line2 --tag 'first run' --store-frames \
  --mask mask.txt --average 2 --keys "$(sweeps 2 20)" >out.txt 2>err.txt || fail "the panel failed: $(cat err.txt)"
store=data/vantrel/results.sqlite
[ -f "$store" ] || fail "no store at $store"
q() { sqlite3 -batch -noheader "$@"; }

[ "$(q "$store" "SELECT kind || ' ' || name FROM results ORDER BY kind DESC, name")" = $'sweep sweep 1\nsweep sweep 2\naverage average of 2 sweeps' ] ||
  fail "results: $(q "$store" 'SELECT kind, name FROM results')"
[ "$(q "$store" "SELECT DISTINCT unit || '|' || operator_name || '|' || session_name || '|' || line || '|' || program FROM results")" = \
  "4711|ada|batch 7|board|vantrel $("$vantrel" --version | awk '{print $NF}')" ] ||
  fail "who and what: $(q "$store" 'SELECT unit, operator_name, session_name, line, program FROM results')"
[ "$(q "$store" "SELECT count(*) FROM tags WHERE tag IN ('line2', 'first run')")" = 6 ] || fail "tags: $(q "$store" 'SELECT * FROM tags')"
# The average holds the two sweeps, by their ids, and the verdict with its mask.
[ "$(q "$store" "SELECT group_concat(s.source_id) FROM sources s JOIN results r ON r.id = s.result_id WHERE r.kind = 'average'")" = \
  "$(q "$store" "SELECT group_concat(id) FROM (SELECT id FROM results WHERE kind = 'sweep' ORDER BY name)")" ] || fail "sources"
[ "$(q "$store" "SELECT verdict FROM results WHERE kind = 'average'")" = pass ] || fail "verdict"
[ "$(q "$store" "SELECT mask_sha256 FROM results WHERE kind = 'average'")" = "$(sha256sum <mask.txt | cut -d' ' -f1)" ] || fail "mask hash"
[ "$(q "$store" "SELECT mask_text FROM masks")" = "$(cat mask.txt)" ] || fail "mask text"
q "$store" "SELECT markers_json FROM results WHERE kind = 'average'" | grep -q '"minus_3db_hz":9[0-9][0-9]\.' ||
  fail "markers: $(q "$store" "SELECT markers_json FROM results WHERE kind = 'average'")"
# Every step with its settings; the sweeps' with their frames.
[ "$(q "$store" "SELECT count(*) FROM steps WHERE generator_mode = 2 AND decimation = 1")" = 60 ] || fail "settings"
[ "$(q "$store" "SELECT count(*) FROM steps WHERE length(frame) = 1024")" = 40 ] || fail "frames"
# The low-pass is -2.0 dB at the step of 875 Hz in the stored average.
q "$store" "SELECT db FROM steps s JOIN results r ON r.id = s.result_id WHERE r.kind = 'average' ORDER BY abs(hz - 1000) LIMIT 1" |
  awk '{ exit !($1 > -2.1 && $1 < -1.9) }' || fail "the response"
# The picture: the screen at the end of the sweep, a PNG.
q "$store" "SELECT writefile('shot.png', picture) FROM results WHERE kind = 'average'" >/dev/null
[ "$(png_size shot.png)" = 640x200 ] || fail "picture: $(file shot.png)"

# A panel killed at any moment leaves every stored result whole.
"$vantrel" --ui none --fast --results killed.sqlite --keys "$(sweeps 200 10)" >/dev/null 2>&1 &
panel=$!
track $panel
stored_some() { [ "$(q killed.sqlite 'SELECT count(*) FROM results' 2>/dev/null || echo 0)" -ge 3 ]; }
wait_for 60 stored_some || fail "nothing stored"
sleep 0.3
kill -KILL $panel
wait $panel 2>/dev/null || true
[ "$(q killed.sqlite 'PRAGMA integrity_check')" = ok ] || fail "the killed panel's store is damaged"
[ "$(q killed.sqlite 'SELECT count(*) FROM results r WHERE (SELECT count(*) FROM steps WHERE result_id = r.id) <> 10')" = 0 ] ||
  fail "a result is not whole"

# A full disk: a small file system of this test's own (a user namespace
# mounts it unprivileged) that the sweeps fill.
if ! unshare -rm true 2>/dev/null; then
  echo "SKIP: no user namespace for a small file system" >&2
  exit 0
fi
mkdir small
status=0
unshare -rm sh -c 'mount -t tmpfs -o size=320k tmpfs small && "$@"; s=$?; cp small/full.sqlite* . 2>/dev/null; exit $s' sh \
  timeout 120 "$vantrel" --ui none --fast --results small/full.sqlite --keys "$(sweeps 60 20)" >full.txt 2>full.err || status=$?
[ $status = 4 ] || fail "a full store ended with status $status, not 4: $(cat full.err)"
grep -q "^vantrel: cannot store the result in small/full.sqlite: database or disk is full" full.err ||
  fail "no message of the full disk: $(cat full.err)"
grep -q "Vantrel 1.0" full.txt || fail "the panel did not carry on to its end"
kept=$(q full.sqlite 'SELECT count(*) FROM results')
[ "$(q full.sqlite 'PRAGMA integrity_check')" = ok ] || fail "the full store is damaged"
[ "$kept" -ge 2 ] && [ "$kept" -lt 60 ] || fail "$kept results kept"
[ "$(q full.sqlite 'SELECT count(*) FROM steps')" = $((kept * 20)) ] || fail "a result is not whole"
echo "PASS: $kept results on the full disk"
