#!/usr/bin/env bash
# The SCPI server with real clients: PyVISA (through Debian's own python3,
# where python3-pyvisa installs) and plain sockets. Usage: scpi.sh BUILD_DIR
set -euo pipefail
build="$1"
exec /usr/bin/python3 "$(dirname "$0")/../scpi/visa_test.py" "$build/vantrel"
