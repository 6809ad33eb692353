#!/usr/bin/env bash
# The Debian package: built with CPack from the build tree, checked by
# lintian, unpacked into a scratch root, and the programs run from there:
# vantrel --version, vantrel-board --help, a headless run on the built-in
# board, one against the installed board service over TCP, and the installed
# plotter on the run's sweep CSV. The package's dependencies are computed,
# its manual pages hold every option and key of the README, the web panel's
# API and every exit status, and its desktop entry, icon and README are in place.
# Usage: package.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/../support/e2e.sh"

build="$(cd "${1:?usage: package.sh BUILD_DIR}" && pwd)"
top="$(cd "$(dirname "$0")/../.." && pwd)"
for tool in cpack dpkg-deb lintian desktop-file-validate man; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/deps.sh installs it)"; exit 1; }
done

e2e_start
cd "$work"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >cpack.txt 2>&1 || fail "cpack failed: $(cat cpack.txt)"
deb="$(ls out/vantrel_*.deb)"
lintian --fail-on error,warning "$deb" >lintian.txt 2>&1 || fail "lintian: $(grep -v 'root privileges' lintian.txt)"

# Depends come from the libraries the programs link, not from a list, and
# name SDL2 and libpq, which the window and a results server open at run time.
depends="$(dpkg-deb -f "$deb" Depends)"
for library in libc6 libstdc++6 libfftw3-double3 libsdl2-2.0-0 libpq5 libsqlite3-0 libserialport0 libpng16-16; do
    [[ ", $depends," == *", $library "* || ", $depends," == *", $library,"* ]] ||
        fail "Depends lacks $library: $depends"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
for file in usr/bin/vantrel usr/bin/vantrel-board usr/bin/vantrel-plot usr/bin/vantrel-results \
    usr/share/man/man1/vantrel.1.gz usr/share/man/man1/vantrel-board.1.gz usr/share/man/man1/vantrel-plot.1.gz \
    usr/share/man/man1/vantrel-results.1.gz \
    usr/share/bash-completion/completions/vantrel usr/share/bash-completion/completions/vantrel-board \
    usr/share/bash-completion/completions/vantrel-plot usr/share/bash-completion/completions/vantrel-results \
    usr/share/applications/vantrel.desktop \
    usr/share/icons/hicolor/scalable/apps/vantrel.svg usr/share/doc/vantrel/copyright \
    usr/share/doc/vantrel/README.md usr/share/doc/vantrel/docs/web-panel.png; do
    [ -s "$root/$file" ] || fail "the package lacks /$file"
done
desktop-file-validate "$root/usr/share/applications/vantrel.desktop" || fail "the desktop entry is not valid"
grep -qx 'Exec=vantrel --ui window' "$root/usr/share/applications/vantrel.desktop" || fail "the desktop entry starts no window"
grep -qx 'Icon=vantrel' "$root/usr/share/applications/vantrel.desktop" || fail "the desktop entry names another icon"
head -n 1 "$root/usr/share/doc/vantrel/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable format"

# The installed programs, from the scratch root, with its libraries first.
export LD_LIBRARY_PATH="$root/usr/lib:$root/usr/lib/x86_64-linux-gnu${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
bin="$root/usr/bin"
version="$(sed -n 's/^project(vantrel VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")"
[ "$(bounded "$bin/vantrel" --version)" = "vantrel $version" ] || fail "vantrel --version: $("$bin/vantrel" --version)"
bounded "$bin/vantrel-board" --help >help.txt || fail "vantrel-board --help failed"
grep -q -- "--tcp PORT" help.txt || fail "vantrel-board --help: $(cat help.txt)"

bounded "$bin/vantrel" --ui none --fast --sut bandpass --sweep-csv sweep.csv \
    --keys 'frames:2 F8 waitkey "20" Enter waitkey Esc frames:1' >out.txt 2>err.txt ||
    fail "the installed vantrel failed: $(cat err.txt)"
grep -qx 'Vantrel 1.0 - support@vantrel.example' out.txt || fail "no banner line: $(cat out.txt)"
bounded "$bin/vantrel-plot" --column db -o sweep.png sweep.csv 2>err.txt || fail "vantrel-plot: $(cat err.txt)"
[ -s sweep.png ] || fail "the installed vantrel-plot wrote no picture"

"$bin/vantrel-board" --tcp 0 >board.txt 2>board.err &
track $!
wait_for 10 test -s board.txt || true
port="$(grep -o '[0-9]*$' board.txt | head -n 1)"
[ -n "$port" ] || fail "the installed board service printed no port: $(cat board.txt board.err)"
bounded "$bin/vantrel" --ui none --line "tcp://127.0.0.1:$port" --frames 2 --screen-text line.txt >out.txt 2>err.txt ||
    fail "the installed vantrel on the installed board service failed: $(cat err.txt)"
grep -q '1000 Hz' line.txt || fail "no 1000 Hz readout over the line: $(cat line.txt)"

# Every option and key of the README is in a manual page (the options of
# cmake and of the project's own scripts, which the README also shows, aside).
# Rendered wide, so that no sentence is broken or hyphenated.
for page in vantrel vantrel-board vantrel-plot vantrel-results; do
    MANWIDTH=2000 man -l "$root/usr/share/man/man1/$page.1.gz" 2>/dev/null | col -b >"$page-page.txt"
    cat "$page-page.txt" >>pages.txt
done
for option in $(grep -v -e 'cmake ' -e 'scripts/' "$top/README.md" | grep -o -- '--[a-z][a-z0-9-]*' | sort -u); do
    grep -q -- "$option\b" pages.txt || fail "no manual page has $option"
done
# The web panel's API: each request of the README's table, and the exit statuses.
sed -n '/^### API/,/^### /p' "$top/README.md" | grep -o '^| `[A-Z]* */[^`]*`' | tr -d '|`' | sed 's/^ *//' >api.txt
[ "$(wc -l <api.txt)" -ge 8 ] || fail "only $(wc -l <api.txt) requests found in the README's API table"
while read -r request; do
    grep -qF -- "$request" vantrel-page.txt || fail "the manual page lacks the request '$request'"
done <api.txt
sed -n '/^EXIT STATUS/,/^[A-Z]/p' vantrel-page.txt | tr -s ' \n' '  ' | grep -q '; 4 when the program ended normally' ||
    fail "the manual page's exit statuses lack 4"

# The key table, without the backticks: each key with what it does.
sed -n '/^## Keys/,/^## /p' "$top/README.md" | awk -F'|' 'NF > 3 && $2 !~ /^ *key *$|---/ { print $2 "|" $3 }' |
    tr -d '`' | sed 's/ *| */|/; s/^ *//; s/ *$//' >keys.txt
[ "$(wc -l <keys.txt)" -ge 14 ] || fail "only $(wc -l <keys.txt) keys found in the README"
tr -s ' \n' '  ' <"$work/vantrel-page.txt" >page-line.txt
while IFS='|' read -r key does; do
    grep -qF -- "$key" pages.txt || fail "the manual page lacks the key '$key'"
    grep -qF -- "$does" page-line.txt || fail "the manual page does not say what $key does: '$does'"
done <keys.txt

echo "PASS: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB, Depends: $depends"
