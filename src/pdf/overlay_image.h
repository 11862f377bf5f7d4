#pragma once

// The emphasis overlay as a PDF image with its alpha as soft mask.
//
// Colours go through a palette when the ink has at most 256 of them (text
// usually has one or two), which packs the colour data to a few bits a
// pixel. A grown glyph mask is binary but for the fringe of its blur, which
// moves alpha by less than 2 % (where neighbouring fringes overlap, by a few
// levels more): such a mask is stored with one bit a pixel, at 128, which
// shows the same on paper and on screen and takes about a third of the
// compressed eight-bit plane. Any other mask is stored as it is. When the
// binary mask also has one colour (most text), it is a stencil: an image
// mask painted in that colour, with no colour data at all.

#include "ocr/image.h"
#include "pdf/rendering.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <optional>
#include <string>
#include <vector>

namespace vorlin::pdf {

struct OverlayImage {
    QPDFObjectHandle image;          // an image XObject, an indirect stream
    std::optional<std::string> fill; // for a stencil: the colour operator ("r g b rg") to paint it with
};

// The image of the `rect` part of the overlay, or nothing when no pixel of
// it has an alpha above 0. Every pixel with an alpha above 0 lies in one of
// `regions` (rectangles within `rect`), so only those need reading.
std::optional<OverlayImage> overlay_image(QPDF& pdf, const RgbaImage& overlay, const Rect& rect,
                                          const std::vector<Rect>& regions);

} // namespace vorlin::pdf
