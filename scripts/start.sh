#!/usr/bin/env bash
# Installs whatever is missing, builds the program (only what the window
# needs: no tests, no benchmarks) and starts the desktop application
# (documents given as arguments go into its list).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/setup.sh

cmake --preset default >/dev/null
cmake --build --preset window

exec build/bin/vorlin-reader "$@"
