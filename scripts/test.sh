#!/usr/bin/env bash
# Installs whatever is missing, checks the layering of the sources, builds
# everything with warnings as errors and runs every test; then builds the
# engine with AddressSanitizer and UndefinedBehaviorSanitizer and runs the
# engine suites once more (the corpus sweeps and the independent checkers
# run in the first pass only). Tests that read the shared corpus of real
# documents skip themselves when it is not beside the checkout. Builds use
# every core (Ninja's own choice); tests run as many at once as this
# process may use cores (nproc follows taskset and the like).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/setup.sh
scripts/check-layers.sh

# The Windows branch of the child-process layer is compiled nowhere else:
# check it with the mingw-w64 cross compiler.
x86_64-w64-mingw32-g++-posix -std=c++20 -fsyntax-only -Wall -Wextra -Werror -Isrc src/core/child_process_windows.cpp

cmake --preset maintainer >/dev/null
cmake --build --preset maintainer
ctest --preset maintainer -j "$(nproc)"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize -j "$(nproc)"
