#!/usr/bin/env bash
# A short disconnect soak: three cycles of killing and restarting the board
# service on each kind of line (the long run: scripts/soak.sh BUILD_DIR tcp|pty 200).
# Usage: disconnect_soak.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: disconnect_soak.sh BUILD_DIR}"
soak="$(dirname "$0")/../../scripts/soak.sh"
bash "$soak" "$build" tcp 3
bash "$soak" "$build" pty 3
