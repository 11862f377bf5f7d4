#pragma once

// Emphasis painted rather than typeset: the prefixes of a page's words laid
// as grown ink into a transparent overlay the size of the page's rendering.

#include "core/emphasis.h"
#include "pdf/glyph_coverage.h"

#include <optional>
#include <vector>

namespace vorlin::pdf {

// The transparent overlay of a page, the bounds of what was laid into it and
// the rectangle of each patch (so that only those are read or cleared).
struct Overlay {
    RgbaImage image;
    std::optional<Rect> painted;
    std::vector<Rect> patches;
};

struct Emphasis {
    Overlay overlay;
    int changed = 0; // emphasis intervals fully painted
    int skipped = 0; // emphasis intervals not (fully) painted
};

// Paints the emphasised prefixes of the page's words into a transparent
// overlay the size of `image`. `reuse` may hand back an earlier page's
// overlay: its memory is cleared and used again when the size matches,
// which spares a page-sized allocation (and its page faults) per page.
// `dpi` is the image's resolution.
Emphasis emphasize(const RgbImage& image, const PageAnalysis& analysis, const Options& options,
                   Overlay reuse = {}, int dpi = ANALYSIS_DPI);

// Source-over of `patch` onto the overlay at the patch's rectangle (both not premultiplied).
void composite(Overlay& overlay, const Patch& patch);
void composite(Overlay& overlay, const InkMask& ink);

} // namespace vorlin::pdf
