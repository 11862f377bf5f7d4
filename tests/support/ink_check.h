#pragma once

// Where the emphasis of a preserved PDF page should show, and where it does.

#include "pdf/glyph_coverage.h"
#include "core/emphasis.h"

#include <memory>
#include <string>
#include <vector>

namespace vorlin::test {

// Boxes of the glyphs that the emphasis rule paints on a page: the non-bold
// glyphs of every emphasised prefix whose ink coverage succeeds (looking
// `margin` pixels around each glyph, as at the image's resolution).
std::vector<Box> painted_glyphs(const RgbImage& image, const PageAnalysis& analysis, const Options& options,
                                int margin = pdf::COVERAGE_MARGIN);

struct InkChange {
    long stray = 0;            // pixels that got darker more than 3 px away from every box
    std::vector<long> gained;  // darkness gained near each box
};

// Compares two renderings of a page: a pixel counts when the sum of its
// channels fell by more than 30.
InkChange ink_change(const RgbImage& before, const RgbImage& after, const std::vector<Box>& boxes);

// Page `index` of a PDF held in memory, rendered at 300 dpi.
RgbImage render_page(const std::string& bytes, int index = 0);

} // namespace vorlin::test
