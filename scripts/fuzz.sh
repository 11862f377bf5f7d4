#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them for a bounded time
# each (default 300 s): scripts/fuzz.sh [seconds] [target...]. Seeds are our
# own (fuzz/seeds) and, when it sits beside the checkout, the shared corpus
# of real Word documents. Memory is bounded as on a user's machine: a run
# that takes more than 2 GB, or one allocation over 1 GB, is a finding. Not
# part of the test suite. Crashes, leaks, sanitizer reports and memory
# findings stop a target and leave the input in build-fuzz/findings.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds=${1:-300}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_xml fuzz_transform fuzz_package fuzz_preview)

scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}"

seeds=../shared/corpus/docx
mkdir -p build-fuzz/findings
for target in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$target
  mkdir -p "$corpus"
  case "$target" in
    fuzz_xml|fuzz_transform)
      cp -n fuzz/seeds/* "$corpus/"
      # The XML targets also start from the parts of the seed packages.
      if [ -d "$seeds" ]; then
        for f in "$seeds"/*.docx; do
          for part in $(unzip -Z1 "$f" 2>/dev/null | grep -E '\.(xml|rels)$' || true); do
            unzip -p "$f" "$part" > "$corpus/$(printf '%s/%s' "$f" "$part" | md5sum | cut -c1-12).xml" 2>/dev/null || true
          done
        done
      fi ;;
    *)
      [ -d "$seeds" ] && find "$seeds" -type f -name '*.doc*' -exec cp -n {} "$corpus/" \; ;;
  esac
  echo "== $target: $seconds s"
  build-fuzz/bin/$target "$corpus" -max_total_time="$seconds" -max_len=4000000 \
    -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=30 \
    -artifact_prefix=build-fuzz/findings/$target- -print_final_stats=1
done
