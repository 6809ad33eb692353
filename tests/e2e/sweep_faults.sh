#!/usr/bin/env bash
# Sweeps whose steps the fit must not take at face value, run as a user runs
# them: a decimation too large for the block to follow the restart, a key
# during the sweep, and a replay of a decimated recording.
# Usage: sweep_faults.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/../support/e2e.sh"

build="$(cd "${1:?usage: sweep_faults.sh BUILD_DIR}" && pwd)"
vantrel="$build/vantrel"
e2e_built "$vantrel"

e2e_start
cd "$work"

# Checks the CSV $1 with the Python expression $2 over its rows (dicts of
# column to text); the message $3 when it does not hold.
check() {
    python3 - "$1" "$2" <<'PY' || fail "$3"
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1])))
sys.exit(0 if eval(sys.argv[2]) else 1)
PY
}

# Decimation 50: every step's frame is the latest block, from before its
# tone. Each says so, with no figures (it read -10.29 dB and +101.7 degrees
# at 996 Hz, against a true -2.98 dB and -89.7).
bounded "$vantrel" --ui none --fast --sut lowpass --sweep-csv stale.csv \
    --keys 'frames:3 F10 frames:2 F9 waitkey "50" Enter frames:2 F8 waitkey "200" Enter waitkey Esc frames:1' \
    >/dev/null 2>err.txt || fail "the decimation 50 sweep failed: $(cat err.txt)"
check stale.csv 'len(rows) == 200 and all(r["flags"] == "stale" and r["amplitude_db"] == "" and r["phase_deg"] == "" for r in rows)' \
    "a step of the decimation 50 sweep is not flagged stale, or has figures"

# F1 during a 200-step sweep shifts the steps after it: those before keep
# their frames and figures, those after say what the board played.
bounded "$vantrel" --ui none --fast --sut lowpass --sweep-csv keyed.csv \
    --keys 'frames:3 F10 frames:2 F8 waitkey "200" Enter frames:40 F1 frames:5 waitkey Esc frames:2' \
    >/dev/null 2>err.txt || fail "the sweep with a key failed: $(cat err.txt)"
check keyed.csv 'len(rows) == 200 and all(r["phase_deg"] and abs(float(r["generator_hz"]) - float(r["frequency_hz"])) < 1 for r in rows[:15])' \
    "the steps measured before F1 lost their frames"
check keyed.csv 'all(not r["phase_deg"] and "the board played" in r["note"] for r in rows[25:])' \
    "the steps after F1 do not say what the board played"

# A recording made at decimation 3, replayed: the frames keep it.
bounded "$vantrel" --ui none --fast --record rec.txt --keys 'frames:2 F9 waitkey "3" Enter frames:4' \
    >/dev/null 2>err.txt || fail "the recording run failed: $(cat err.txt)"
bounded "$vantrel" --ui none --fast --line replay:rec.txt --frames 6 --analysis-csv analysis.csv \
    --frames-csv frames.csv >/dev/null 2>err.txt || fail "the replay failed: $(cat err.txt)"
check frames.csv 'len(rows) >= 4 and [r["decimation"] for r in rows[1:4]] == ["3"] * 3' \
    "the replayed frames lost their recorded decimation"
check analysis.csv 'all(r["decimation"] == "3" and abs(float(r["frequency_hz"]) - 999.94) < 0.01 for r in rows[1:4])' \
    "the replayed frames' figures are not those of decimation 3"
echo "sweep faults: stale steps flagged, steps paired across a key, a replay's decimation kept"
