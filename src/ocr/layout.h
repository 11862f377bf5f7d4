#pragma once

// What a page image's ink tells before any engine reads it: whether its
// lines run down the page or hang upside down (a page scanned turned), and
// where a large page may be cut in two for two engines, each part read
// alone, the first part's words before the second's.

#include "core/pdf_models.h"
#include "ocr/image.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vorlin::ocr {

// Whether the lines of text run down the image rather than across it: many
// more runs of ink between blank columns than between blank rows. Such a
// page is asked its orientation before it is read, rather than after a
// reading of it as it stands, which is slow and may even look confident.
bool lines_run_down(const RgbImage& image);

// Whether the lines of text hang upside down: in Latin scripts more ink
// rises above the middle of a line (capitals, accents, b d h k l t) than
// hangs below it (g j p q y); a page whose lines show much more below than
// above is asked its orientation first too.
bool lines_upside_down(const RgbImage& image);

// Smaller images are read whole: a second engine's start costs more than
// half their reading saves.
inline constexpr std::int64_t MIN_SPLIT_PIXELS = 3'000'000;

// Where a page is cut in two: across at row `at` (the upper part above it),
// or down at column `at` (the left part before it).
struct Cut {
    bool across = true;
    int at = 0;
};

// A cut of `image` that touches no line of text and across which no column
// of text runs, so that reading the first part and then the second keeps
// the page's reading order: the middle of a band of blank rows with a
// single column of text just above and below it (or, failing that, of
// blank columns wider than a gap between words: a page of two columns with
// nothing across them), looked for away from the outer margins, where a
// scan's edges and shadows lie (a blank row may hold a speck of dust). Of
// such bands, the one that shares the page's strokes (its letters, more or
// less) most evenly, as long as each part holds at least a quarter of them.
// None for a small image, a page without such a band (a skewed scan, a
// picture across the middle, columns all the way down under a heading
// across them) or a page whose text lies on one side.
std::optional<Cut> find_cut(const RgbImage& image);

// Part 0 (above or left of the cut) or part 1 of `image`.
RgbImage part_of(const RgbImage& image, const Cut& cut, int part);

} // namespace vorlin::ocr
