#!/usr/bin/env bash
# Installs whatever is missing, builds the program and runs it. Until the
# desktop window is part of the build, this converts the bundled sample text
# with the headless converter and shows where the results are.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/setup.sh

cmake --preset default >/dev/null
cmake --build --preset default

out=$(mktemp -d "${TMPDIR:-/tmp}/vorlin-muestra-XXXXXX")
build/src/app/vorlin-convert resources/samples/muestra.txt -d "$out"
build/src/app/vorlin-convert resources/samples/muestra.txt -d "$out" --formato txt
echo "Resultados en $out"
