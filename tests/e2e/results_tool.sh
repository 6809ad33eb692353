#!/usr/bin/env bash
# vantrel-results on a small store of known results: list and its filters,
# show, export in each format, compare, and stats against figures worked
# out by hand; then on the panel's own store; and its errors.
# Usage: results_tool.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/../support/e2e.sh"

build="$(cd "${1:?usage: results_tool.sh BUILD_DIR}" && pwd)"
vantrel="$build/vantrel"
results="$build/vantrel-results"
e2e_built "$vantrel" "$results"

e2e_start
cd "$work"

# The schema comes from the program: an empty store first, then three
# results of two steps (gains 1, 0.5, 1.5 at 100 Hz and 0.8, 1, 1.2 at
# 1000 Hz; phases 10, 20, 30 and 170, -170, 180 degrees).
"$results" --results fixture.sqlite list >empty.txt || fail "an empty store"
[ ! -s empty.txt ] || fail "an empty store lists $(cat empty.txt)"
sqlite3 fixture.sqlite <<'SQL'
INSERT INTO results (id, recorded_at, unit, operator_name, session_name, line, program, kind, name, verdict, worst_margin_db)
VALUES ('aaaa1111-0000-4000-8000-000000000001', '2026-12-01T08:00:00.000Z', 'U1', 'ada', 's1', 'board', 'vantrel t', 'sweep', 'sweep 1', 'pass', 0.5),
       ('aaaa2222-0000-4000-8000-000000000002', '2026-12-02T08:00:00.000Z', 'U1', 'ada', 's1', 'board', 'vantrel t', 'sweep', 'sweep 2', 'fail', -0.25),
       ('bbbb3333-0000-4000-8000-000000000003', '2026-12-03T08:00:00.000Z', 'U2', 'bob', 's2', 'board', 'vantrel t', 'sweep', 'sweep 3', 'pass', 1.0);
INSERT INTO tags VALUES ('bbbb3333-0000-4000-8000-000000000003', 'rework');
INSERT INTO steps (result_id, step, hz, db, deg, flags, sweeps) VALUES
  ('aaaa1111-0000-4000-8000-000000000001', 0, 100, 0, 10, '', 1),
  ('aaaa1111-0000-4000-8000-000000000001', 1, 1000, -1.9382002601611284, 170, '', 1),
  ('aaaa2222-0000-4000-8000-000000000002', 0, 100, -6.020599913279624, 20, '', 1),
  ('aaaa2222-0000-4000-8000-000000000002', 1, 1000, 0, -170, '', 1),
  ('bbbb3333-0000-4000-8000-000000000003', 0, 100, 3.521825181113625, 30, '', 1),
  ('bbbb3333-0000-4000-8000-000000000003', 1, 1000, 1.5836249209524964, 180, '', 1);
SQL
r() { "$results" --results fixture.sqlite "$@"; }
ids() { r list "$@" | cut -c1-4 | tr '\n' ' '; }
[ "$(ids)" = "bbbb aaaa aaaa " ] || fail "list: $(r list)"
[ "$(ids --unit U1)" = "aaaa aaaa " ] || fail "--unit"
[ "$(ids --verdict fail)" = "aaaa " ] || fail "--verdict"
[ "$(ids --tag rework)" = "bbbb " ] || fail "--tag"
[ "$(ids --session s2)" = "bbbb " ] || fail "--session"
[ "$(ids --since 2026-12-02)" = "bbbb aaaa " ] || fail "--since"
r list --unit U1 | head -1 | grep -q '^aaaa2222-0000-4000-8000-000000000002  2026-12-02T08:00:00.000Z  unit U1  sweep  sweep 2  fail  margin -0.250 dB' ||
  fail "a listed line: $(r list --unit U1 | head -1)"

r show bbbb >show.txt
grep -q '^unit        U2$' show.txt && grep -q '^tags        rework$' show.txt || fail "show: $(cat show.txt)"
grep -Eq '^ +1 +1000\.00 +1\.584 +180\.00' show.txt || fail "show's steps: $(cat show.txt)"
r export bbbb --format frd | grep -q '^1000\.000000 1\.583625 180\.000000$' || fail "FRD: $(r export bbbb --format frd)"
r export bbbb --format csv -o b.csv
[ "$(sed -n 1p b.csv)" = "hz,db,deg,sigma_db,sigma_deg,count,flags" ] || fail "CSV: $(cat b.csv)"
r export bbbb --format json | grep -q '"name": "sweep 3"' || fail "JSON"

# The first against the second: 0 against -6.02 dB, 10 against 20 degrees;
# -1.94 against 0 dB, 170 against -170 degrees (-20, not 340).
r compare aaaa1 aaaa2 >compare.txt
grep -Eq '^ +0 +100\.00 +6\.021 +-10\.00' compare.txt && grep -Eq '^ +1 +1000\.00 +-1\.938 +-20\.00' compare.txt ||
  fail "compare: $(cat compare.txt)"

# Worked by hand. 100 Hz: the gains' mean 1 (0 dB), their sigma 0.5, told
# as 8.6859 x 0.5 = 4.343 dB; -6.021 and 3.522 dB at the extremes. The
# phases' circular mean 20; R = (1 + 2 cos 10) / 3 = 0.989872, so sigma =
# sqrt(-2 ln R) = 0.142687 rad = 8.18 degrees. 1000 Hz: mean 1 (0 dB),
# sigma 0.2 = 1.737 dB, -1.938 and 1.584 dB; the phase's mean 180 (their
# plain mean would be 60) with the same sigma, 10 degrees either side.
r stats >stats.txt
expected="3 results: 2 pass, 1 fail, 0 no verdict, 0 not judged
step        Hz   n   mean_dB  sigma_dB    min_dB    max_dB  mean_deg sigma_deg   min_deg   max_deg
   1    100.00   3     0.000     4.343    -6.021     3.522     20.00      8.18     10.00     30.00
   2   1000.00   3     0.000     1.737    -1.938     1.584    180.00      8.18    170.00    190.00"
[ "$(cat stats.txt)" = "$expected" ] || fail "stats: $(cat stats.txt)"
[ "$(r stats --unit U1 | head -1)" = "2 results: 1 pass, 1 fail, 0 no verdict, 0 not judged" ] || fail "stats --unit"

# Errors: one line each, and the status.
expect_error() { # STATUS MESSAGE ARGS...
  local status=$1 message=$2 got=0
  shift 2
  r "$@" >out.txt 2>err.txt || got=$?
  [ $got = "$status" ] && [ "$(cat err.txt)" = "vantrel-results: $message" ] ||
    fail "'$*' ended $got with '$(cat err.txt)', not $status with '$message'"
}
expect_error 1 "more than one result's id begins with aaaa" show aaaa
expect_error 1 "no result cccc in the store" show cccc
expect_error 2 "show takes 1 result id" show
expect_error 2 "compare takes 2 result ids" compare aaaa1
expect_error 2 "export needs --format csv, frd or json" export bbbb
expect_error 2 "'drop' is not list, show, export, compare or stats" drop
sqlite3 fixture.sqlite "INSERT INTO results (id, recorded_at, unit, operator_name, session_name, line, program, kind, name)
  VALUES ('cccc', '2026-12-04', 'U3', '', '', 'board', 'vantrel t', 'sweep', 'empty')"
expect_error 1 "the results have different numbers of steps (cccc has 0, bbbb3333-0000-4000-8000-000000000003 2): select results of one size" stats

# The panel's own store reads back: its average, exported, is what it showed.
bounded "$vantrel" --ui none --fast --sut lowpass --results panel.sqlite --unit 4711 --average 2 \
  --reference-out shown.frd \
  --keys 'frames:2 F10 frames:2 F8 waitkey "20" Enter waitkey Enter F8 waitkey "20" Enter waitkey Esc' >/dev/null 2>&1 ||
  fail "the panel failed"
average=$("$results" --results panel.sqlite list --kind average | cut -d' ' -f1)
[ -n "$average" ] || fail "no average stored"
"$results" --results panel.sqlite export "$average" --format frd >stored.frd
cmp -s stored.frd shown.frd || fail "the stored average differs from the one shown: $(diff stored.frd shown.frd | head)"
echo PASS
