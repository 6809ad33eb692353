#!/usr/bin/env bash
# A short disconnect soak: three cycles of killing and restarting the board
# service on each kind of line (the long run: scripts/soak.sh BUILD_DIR tcp|pty 200).
# Usage: disconnect_soak.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: disconnect_soak.sh BUILD_DIR}"
soak="$(dirname "$0")/../../scripts/soak.sh"
bash "$soak" "$build" tcp 3
# The killed board service leaves its link naming a freed pseudo-terminal
# number until the restarted one points it further, and any program's new
# terminal may take that number meanwhile: in a devpts instance of its own
# (where this host lets us make one) none but the soak's can.
if unshare --user --map-root-user --mount true 2>/dev/null; then
    unshare --user --map-root-user --mount bash -c \
        'mount -t devpts -o newinstance,ptmxmode=0666 devpts /dev/pts && exec bash "$@"' soak "$soak" "$build" pty 3
else
    bash "$soak" "$build" pty 3
fi
