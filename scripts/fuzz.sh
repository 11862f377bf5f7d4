#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (default 300 s), seeded with the shared corpus of real Word documents when
# it sits beside the checkout. Not part of the test suite. Crashes, leaks and
# sanitizer reports stop the run and leave the input in build-fuzz/findings.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds=${1:-300}

scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

seeds=../shared/corpus/docx
mkdir -p build-fuzz/findings
for target in fuzz_xml fuzz_package fuzz_preview; do
  corpus=build-fuzz/corpus/$target
  mkdir -p "$corpus"
  if [ -d "$seeds" ]; then
    find "$seeds" -type f -name '*.doc*' -exec cp -n {} "$corpus/" \;
    if [ "$target" = fuzz_xml ]; then
      # The XML target starts from the parts of the seed packages.
      for f in "$seeds"/*.docx; do unzip -qq -o "$f" '*.xml' '*.rels' -d "$corpus/x-$(basename "$f")" 2>/dev/null || true; done
      find "$corpus" -mindepth 1 -type d -exec sh -c 'for p in $(find "$1" -type f); do cp "$p" "$1.$(echo "$p" | md5sum | cut -c1-8)"; done; rm -rf "$1"' _ {} \; 2>/dev/null || true
    fi
  fi
  echo "== $target: $seconds s"
  build-fuzz/bin/$target "$corpus" -max_total_time="$seconds" -max_len=4000000 -rss_limit_mb=4096 \
    -timeout=30 -artifact_prefix=build-fuzz/findings/$target- -print_final_stats=1
done
