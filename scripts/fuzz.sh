#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them for a bounded time
# each (default 300 s): scripts/fuzz.sh [seconds] [target...]. Seeds are our
# own (fuzz/seeds, and for the parser targets fuzz/seeds/<target> and the
# inputs of faults found before, fuzz/regressions/<target>) and, for the
# Word targets, the shared corpus of real Word documents when it sits
# beside the checkout. Memory is bounded as on a user's machine: a run
# that takes more than 2 GB (1.5 GB for the parser targets), or one
# allocation over 1 GB, is a finding, and so is an input that takes more
# than 30 s (10 s). Not part of the test suite. Crashes, leaks, sanitizer reports
# and memory findings stop a target and leave the input in
# build-fuzz/findings. FUZZ_CORPUS names another folder for the corpora.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds=${1:-300}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_xml fuzz_transform fuzz_package fuzz_preview
  fuzz_odt_splice fuzz_odt_restore fuzz_odt_package fuzz_epub_book fuzz_epub_content fuzz_zip_records fuzz_kept_entry
  fuzz_pdf_content fuzz_pdf_page_count fuzz_hocr fuzz_report_lines fuzz_list_lines)

scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}"

seeds=../shared/corpus/docx
mkdir -p build-fuzz/findings
for target in "${targets[@]}"; do
  corpus=${FUZZ_CORPUS:-build-fuzz/corpus}/$target
  mkdir -p "$corpus"
  max_len=4000000 rss=2048 timeout=30
  case "$target" in
    fuzz_xml|fuzz_transform)
      find fuzz/seeds -maxdepth 1 -type f -exec cp -n {} "$corpus/" \;
      # The XML targets also start from the parts of the seed packages.
      if [ -d "$seeds" ]; then
        for f in "$seeds"/*.docx; do
          for part in $(unzip -Z1 "$f" 2>/dev/null | grep -E '\.(xml|rels)$' || true); do
            unzip -p "$f" "$part" > "$corpus/$(printf '%s/%s' "$f" "$part" | md5sum | cut -c1-12).xml" 2>/dev/null || true
          done
        done
      fi ;;
    fuzz_package|fuzz_preview)
      cp -n fuzz/seeds/$target/* "$corpus/"
      if [ -d "$seeds" ]; then find "$seeds" -type f -name '*.doc*' -exec cp -n {} "$corpus/" \;; fi ;;
    *)
      # Inputs of a few kilobytes reach every path of these parsers.
      max_len=100000 rss=1500 timeout=10
      for folder in fuzz/seeds/$target fuzz/regressions/$target; do
        if [ -d "$folder" ]; then cp -n "$folder"/* "$corpus/"; fi
      done ;;
  esac
  echo "== $target: $seconds s"
  build-fuzz/bin/$target "$corpus" -max_total_time="$seconds" -max_len="$max_len" \
    -rss_limit_mb="$rss" -malloc_limit_mb=1024 -timeout="$timeout" \
    -artifact_prefix=build-fuzz/findings/$target- -print_final_stats=1
done
