#!/usr/bin/env bash
# A production test from the command line, as a test station runs it: two
# sweeps of the low-pass averaged, judged against a limit mask that passes,
# one that fails at a known frequency and one that covers steps in the noise;
# the exit statuses, the JUnit report read back by a JUnit parser, the
# summary and the averaged result's FRD file read back.
# Usage: production_test.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/../support/e2e.sh"

build="$(cd "${1:?usage: production_test.sh BUILD_DIR}" && pwd)"
vantrel="$build/vantrel"
e2e_built "$vantrel"

e2e_start
cd "$work"

# The low-pass's exact response: -3.01 dB at 1000 Hz, -12.46 dB at 2000 Hz,
# -24.97 dB at 4000 Hz, -47.27 dB at 10000 Hz.
cat >pass.mask <<'MASK'
absolute
# Hz     lower  upper (dB)
40       -0.5   0.5
500      -1     0.5
1000     -4     -2
2000     -14    -11
4000     -27    -23
10000    -50    -44
MASK
# The same, but at 2000 Hz no more than -13 dB: the steps around it fail.
sed 's/^2000 .*/2000     -16    -13/' pass.mask >fail.mask
# Up to the last step (15900 Hz), where the response is in the converter's noise.
{ cat pass.mask; echo "16000    -200   -60"; } >noise.mask

# Swept sine (F10 from loopback), a delay of 30 samples, two sweeps of 50
# steps, each result left with Esc.
sweeps='frames:2 F10 frames:2 * * frames:2 F8 waitkey "50" Enter waitkey Esc frames:2 F8 waitkey "50" Enter waitkey Esc frames:1'

run() {  # run NAME MASK: the status of a judged run, its outputs NAME.*
    local status=0
    bounded "$vantrel" --ui none --fast --sut lowpass --average 2 --mask "$2" --verdict-exit \
        --junit "$1.xml" --summary "$1.json" --reference-out "$1.frd" --keys "$sweeps" \
        >/dev/null 2>"$1.err" || status=$?
    echo "$status"
}

[ "$(run pass pass.mask)" = 0 ] || fail "the passing mask did not give status 0: $(cat pass.err)"
[ "$(run fail fail.mask)" = 5 ] || fail "the failing mask did not give status 5: $(cat fail.err)"
[ "$(run noise noise.mask)" = 6 ] || fail "the mask into the noise did not give status 6: $(cat noise.err)"

# Debian's python3-junitparser belongs to the system's interpreter.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" - <<'PY' || fail "the reports do not say what the runs did"
import json, math
from junitparser import JUnitXml, Failure, Skipped

def case(name):
    cases = [c for suite in JUnitXml.fromfile(name + ".xml") for c in suite]
    assert len(cases) == 1, cases
    return cases[0]

# Pass: no result element; the summary's verdict, markers and average.
assert not case("pass").result, case("pass").result
summary = json.load(open("pass.json"))
assert summary["verdict"]["verdict"] == "pass", summary["verdict"]
assert summary["average"] == 2 and summary["sweeps"] == 2, summary
assert summary["result"] == "average of 2 sweeps", summary["result"]
assert summary["verdict"]["mask_sha256"] and len(summary["verdict"]["mask_sha256"]) == 64
assert abs(summary["markers"]["minus_3db_high_hz"] - 1000) < 30, summary["markers"]
assert summary["settings"]["generator_mode"] == "swept sine" and summary["settings"]["system_delay"] == 30

# Fail: a failure naming the worst step, near 2000 Hz.
result = case("fail").result
assert len(result) == 1 and isinstance(result[0], Failure), result
worst = json.load(open("fail.json"))["verdict"]
assert worst["verdict"] == "fail" and abs(worst["worst_margin_hz"] - 2000) < 400, worst
assert all(1000 < v["hz"] < 3000 for v in worst["violations"]), worst["violations"]
assert "Hz" in (result[0].message or ""), result[0].message

# No verdict: the steps in the noise are flagged; JUnit reads it as skipped.
result = case("noise").result
assert len(result) == 1 and isinstance(result[0], Skipped), result
assert json.load(open("noise.json"))["verdict"]["verdict"] == "no verdict"

# The averaged result as FRD: '*' comments, then ascending Hz dB degrees.
rows = [l.split() for l in open("pass.frd") if l.strip() and not l.startswith("*")]
hz = [float(r[0]) for r in rows]
assert len(rows) >= 45 and hz == sorted(hz), len(rows)
db = {round(float(r[0])): float(r[1]) for r in rows}
near = min(db, key=lambda f: abs(f - 1011))
assert abs(db[near] + 3.2) < 0.5, (near, db[near])
PY
echo "production test: pass 0, fail 5, no verdict 6; JUnit, summary and FRD read back"
