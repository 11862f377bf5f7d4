#pragma once

// Where a page shows images: on a page whose text layer already has words,
// only those regions are left to the OCR engine.

#include "pdf/pdfium.h"
#include "pdf/rendering.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace vorlin::pdf {

// Whether the page shows an image object, looking into nested forms.
bool has_images(const pdfium::Page& page);

// The smallest region worth recognising, in points: a line of 10-point text
// with its leading needs 14 points of height (and of width: one short word),
// and a region under 3,600 square points (60 x 60, about 2 x 2 cm) holds no
// more than a logo, an ornament or a rule.
inline constexpr double MIN_REGION_SIDE = 14;
inline constexpr double MIN_REGION_AREA = 3'600;
// Beyond this many image regions a page is recognised whole.
inline constexpr std::size_t MAX_REGIONS = 64;

// The regions of the rendering where the page shows images: the bounds of
// each image object (inside forms too, through their matrices), merged where
// they overlap or touch, clipped to the page, without those too small to
// hold a readable word. Nothing when there are more than MAX_REGIONS (or
// thousands of images): the page is then recognised whole.
std::optional<std::vector<Rect>> image_regions(const pdfium::Page& page, const Rendering& rendering);

} // namespace vorlin::pdf
