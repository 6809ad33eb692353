#!/usr/bin/env bash
# Measurements that leave the screen: a sweep on the built-in board written
# with --sweep-csv, its response plotted with vantrel-plot, and the plot
# tool's inputs (text, the five binary element types) and errors.
# Usage: sweep_plot.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/../support/e2e.sh"

build="$(cd "${1:?usage: sweep_plot.sh BUILD_DIR}" && pwd)"
vantrel="$build/vantrel"
plot="$build/vantrel-plot"
e2e_built "$vantrel" "$plot"

e2e_start
cd "$work"

# A 30-step sweep through the band-pass.
bounded "$vantrel" --ui none --fast --sut bandpass --sweep-csv sweep.csv \
    --keys 'frames:3 F8 waitkey "30" Enter waitkey shot:sweep.png Esc frames:1' >/dev/null 2>err.txt ||
    fail "the sweep run failed: $(cat err.txt)"
# The panel's columns first, then the host's fitted ones.
[ "$(head -n 1 sweep.csv)" = "step,frequency_hz,span,db,generator_hz,amplitude_dbfs,amplitude_db,phase_deg,note,amplitude_sigma_db,phase_sigma_deg,samples_left_out,flags" ] ||
    fail "the CSV header is $(head -n 1 sweep.csv)"
[ "$(($(wc -l <sweep.csv) - 1))" -eq 30 ] || fail "the CSV has $(($(wc -l <sweep.csv) - 1)) steps, not 30"
awk -F, 'NR == 2 && $2 != "40.000000" { exit 1 } NR == 31 && $2 != "15900.000000" { exit 1 }' sweep.csv ||
    fail "the frequencies do not run from 40 to 15900 Hz"
# dB is -20 log10(span / 65536) on every line.
awk -F, 'NR > 1 { d = -20 * log($3 / 65536) / log(10); if (d - $4 > 1e-5 || $4 - d > 1e-5) exit 1 }' sweep.csv ||
    fail "a dB value does not match its span"
# Loudest near the band-pass centre (3000 Hz), well below it at the ends.
awk -F, 'NR > 1 { if (min == "" || $4 < min) { min = $4; f = $2 } } END { exit !(f > 2000 && f < 4500) }' sweep.csv ||
    fail "the response does not peak near 3000 Hz"

# The board starts in the tone generator mode: the amplitude is fitted, the
# phase is not, and each row says why.
awk -F, 'NR > 1 && ($7 == "" || $8 != "" || $9 !~ /tone generator/) { exit 1 }' sweep.csv ||
    fail "the fitted columns of a sweep in the tone generator mode are wrong"
# The band-pass passes its centre at 0 dB (within 0.5 dB at the nearest step).
awk -F, 'NR > 1 && ($5 > 2800 && $5 < 3300) && ($7 > 0.5 || $7 < -0.5) { exit 1 }' sweep.csv ||
    fail "the fitted amplitude near 3000 Hz is not near 0 dB"

# In the swept-sine mode the phase is there too, with its standard deviation:
# the band-pass's phase goes from +90 degrees below its centre to -90 degrees
# above it.
bounded "$vantrel" --ui none --fast --sut bandpass --sweep-csv swept.csv \
    --keys 'frames:3 F10 frames:2 F8 waitkey "30" Enter waitkey Esc frames:1' >/dev/null 2>err.txt ||
    fail "the swept-sine run failed: $(cat err.txt)"
awk -F, 'NR > 1 && ($8 == "" || $11 == "") { exit 1 }' swept.csv || fail "a step of the swept-sine sweep has no phase"
awk -F, 'NR > 1 && $5 > 500 && $5 < 1500 && ($8 < 70 || $8 > 100) { exit 1 }
         NR > 1 && $5 > 5000 && $5 < 7000 && ($8 > -50 || $8 < -130) { exit 1 }' swept.csv ||
    fail "the band-pass's phase is not +90 to -90 degrees across its centre"

# With a file that cannot be written the run does not start.
if bounded "$vantrel" --ui none --fast --sweep-csv /nonexistent/dir/s.csv --frames 1 2>err.txt; then
    fail "an unwritable sweep CSV was accepted"
fi
grep -q "cannot write the sweep CSV /nonexistent/dir/s.csv" err.txt || fail "no message for the CSV: $(cat err.txt)"

# The response as attenuation in dB, one number a line, plotted.
awk -F, 'NR > 1 && $4 != "" { print $4 }' sweep.csv | bounded "$plot" --title "band-pass, dB below full scale" -o response.png - ||
    fail "vantrel-plot could not plot the sweep"
[ "$(png_size response.png)" = "640x350" ] || fail "the plot is $(png_size response.png)"

# The CSV itself: a column by its name or number gives the picture of its
# numbers alone; by default the first numeric column (the step) is plotted.
awk -F, 'NR > 1 { print $4 }' sweep.csv >db.txt
awk -F, 'NR > 1 { print $1 }' sweep.csv >step.txt
"$plot" -o db.png db.txt && "$plot" -o step.png step.txt || fail "the columns alone could not be plotted"
"$plot" --column db -o db-by-name.png sweep.csv || fail "--column db could not plot the sweep CSV"
"$plot" --column 4 -o db-by-number.png sweep.csv || fail "--column 4 could not plot the sweep CSV"
"$plot" -o default.png sweep.csv || fail "the sweep CSV could not be plotted by default"
cmp -s db.png db-by-name.png || fail "--column db plots something else than the db column"
cmp -s db.png db-by-number.png || fail "--column 4 plots something else than the db column"
cmp -s step.png default.png || fail "the default column is not the first numeric one"
# Empty fields (a span of 0 has no dB) are skipped and counted.
printf 'step,frequency_hz,span,db\n0,40,0,\n1,80,65535,0.000013\n2,120,0,\n3,160,32768,6.020600\n' >gaps.csv
"$plot" --column db -o gaps.png gaps.csv 2>err.txt || fail "a CSV with empty fields could not be plotted"
grep -qF "gaps.csv: 2 empty fields in db skipped" err.txt || fail "no count of the empty fields: $(cat err.txt)"
printf '0.000013\n6.020600\n' | "$plot" -o gaps-alone.png - && cmp -s gaps.png gaps-alone.png ||
    fail "the empty fields were not simply skipped"

# Binary input of each element type: a ramp from -100 to 100.
for type in c i l f d; do
    perl -e '
        my ($t) = @ARGV;
        my %pack = (c => "c", i => "s<", l => "l<", f => "f<", d => "d<");
        print pack($pack{$t}, $_) for map { $_ * 2 - 100 } 0 .. 100;' "$type" >"ramp.$type"
    "$plot" --type "$type" -o "ramp-$type.png" "ramp.$type" || fail "type $type could not be plotted"
done
# The same values give the same picture whatever their type.
for type in i l f d; do
    cmp -s ramp-c.png "ramp-$type.png" || fail "type $type gives another picture than type c"
done
printf -- '-100\n' >one.txt
seq -100 2 100 >>one.txt
"$plot" -o text.png one.txt || fail "a text file could not be plotted"

# Errors: a message and a non-zero status, no picture.
expect_error() {  # STATUS MESSAGE ARGS...
    local status=$1 message=$2
    shift 2
    local got=0
    # Bounded: an input without end must still end the plotter.
    timeout 60 "$plot" "$@" 2>err.txt || got=$?
    [ "$got" -eq "$status" ] || fail "vantrel-plot $* ended with $got, not $status"
    grep -qF -- "$message" err.txt || fail "vantrel-plot $*: '$(cat err.txt)' lacks '$message'"
    [ ! -e bad.png ] || fail "vantrel-plot $* wrote a picture"
}
printf '1\n2\nthree\n' >words.txt
printf '0\n0\n0\n' >zeros.txt
printf 'abc' >odd.bin
expect_error 1 "words.txt:3: not a number: three" -o bad.png words.txt
expect_error 1 "zeros.txt: array is identically zero" -o bad.png zeros.txt
expect_error 1 "odd.bin: 3 bytes is not a whole number of 2-byte elements" --type i -o bad.png odd.bin
expect_error 1 "cannot open missing.txt" -o bad.png missing.txt
expect_error 1 "no numbers to plot" -o bad.png /dev/null
expect_error 2 "--type: 'x' is not c, i, l, f or d" --type x -o bad.png one.txt
expect_error 2 "--output is required" one.txt
expect_error 1 "cannot save /nonexistent/dir/p.png" -o /nonexistent/dir/p.png one.txt
printf 'a,b\n1,2\n3,x\n' >bad.csv
printf '"a, quoted",b\n1,2\n' >quoted.csv
expect_error 1 "bad.csv:3: not a number in b: x" --column b -o bad.png bad.csv
expect_error 1 "bad.csv: no column c (the header has a,b, 2 columns)" --column c -o bad.png bad.csv
expect_error 1 "bad.csv: no column 3 (the header has a,b, 2 columns)" --column 3 -o bad.png bad.csv
expect_error 1 "one.txt: no column db (no header line, 1 column)" --column db -o bad.png one.txt
expect_error 1 "quoted.csv: at least 2 points are needed" --column "a, quoted" -o bad.png quoted.csv
expect_error 2 "--type excludes --column" --type i --column 1 -o bad.png odd.bin
expect_error 1 "more than 65536 empty fields in b" --column b -o bad.png <(printf 'a,b\n'; yes '1,')
# Only the values the plotter can use are read: endless inputs end.
expect_error 1 "/dev/zero: array is identically zero" --type i -o bad.png /dev/zero
expect_error 1 "/dev/zero:1: the line is longer than 16384 characters" -o bad.png /dev/zero
expect_error 1 "cannot read $PWD: Is a directory" -o bad.png "$PWD"

echo "PASS"
