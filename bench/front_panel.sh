#!/usr/bin/env bash
# Measures the front panel on the built-in board: the frame rate and CPU use
# of a paced run of a minute (virtual time follows the wall clock), and the
# speed of an unpaced run. Usage: bench/front_panel.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$top/build}"
seconds="${2:-60}"
frames=$(( seconds * 2772 / 1000 ))

echo "paced, $seconds s:"
"$build/vantrel" --ui none --frames "$frames" --stats 2>&1 >/dev/null | sed 's/^vantrel: /  /'
echo "unpaced, 2000 frames:"
"$build/vantrel" --ui none --fast --frames 2000 --stats 2>&1 >/dev/null | sed 's/^vantrel: /  /'
