#pragma once

// The ink coverage of a glyph, read from the page image: what emphasis is
// painted from when the page keeps its own text.

#include "core/pdf_models.h"
#include "ocr/image.h"
#include "pdf/rendering.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vorlin::pdf {

struct Patch {
    RgbaImage image; // the ink colour, alpha = the grown ink mask
    Rect rect;
};

// The glyph's own ink grown by a pixel, or nothing when its background is
// not uniform, its ink has too little contrast or an implausible share.
// `margin` is how far around the glyph's box ink is looked for (and its
// background read): two pixels at 300 dpi, fewer at lower resolutions.
inline constexpr int COVERAGE_MARGIN = 2;
inline int coverage_margin(int dpi) { return std::max(1, (COVERAGE_MARGIN * dpi + ANALYSIS_DPI / 2) / ANALYSIS_DPI); }
std::optional<Patch> glyph_coverage(const RgbImage& image, const Glyph& glyph, int margin = COVERAGE_MARGIN);

// The same as a mask and a colour, in buffers kept from call to call (the
// page's emphasis computes one per glyph).
struct InkMask {
    Rect rect;
    std::array<std::uint8_t, 3> colour{};
    std::vector<std::uint8_t> alpha; // rect-sized, row by row
    std::vector<std::uint8_t> rows;  // scratch
    std::vector<float> blurred;      // scratch
};
bool glyph_ink(const RgbImage& image, const Glyph& glyph, InkMask& ink, int margin = COVERAGE_MARGIN);

} // namespace vorlin::pdf
