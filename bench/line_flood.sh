#!/usr/bin/env bash
# Measures what a far end that floods a TCP line costs the front panel: a
# server on 127.0.0.1 sends zeros as fast as the panel takes them, and the
# panel runs on that line (headless, in real time) for SECONDS; prints its
# CPU time; the run ends by its key script, on time when the panel kept
# answering keys. Usage: bench/line_flood.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$top/build}"
seconds="${2:-10}"
command -v socat >/dev/null || { echo "socat is missing (scripts/deps.sh installs it)" >&2; exit 1; }

server=''
trap '[ -n "$server" ] && kill "$server" 2>/dev/null' EXIT
port=$((20000 + RANDOM % 40000))
socat -u open:/dev/zero "tcp-listen:$port,bind=127.0.0.1,reuseaddr" >/dev/null 2>&1 &
server=$!
sleep 0.3
"$build/vantrel" --ui none --line "tcp://127.0.0.1:$port" --keys "ms:$((seconds * 1000))" --stats \
    2>&1 >/dev/null | grep -v "line down" | sed 's/^vantrel: /  /'
