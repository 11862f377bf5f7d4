#pragma once

// What was found on one PDF page: characters with their boxes, colours and
// weights, the words made of them, and the page's analysis. Geometry is in
// pixels of the 300 dpi analysis rendering, origin top-left, y downwards;
// a box is (left, top, right, bottom).

#include "core/limits.h"
#include "core/states.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace vorlin {

// The resolution of a page's analysis rendering, unless the page is too large
// for it (see MAX_PIXELS).
inline constexpr int ANALYSIS_DPI = 300;

using Box = std::array<double, 4>;
using Color = std::array<int, 3>;

struct Glyph {
    std::string text; // UTF-8; one code point for the text layer
    std::optional<Box> box;
    std::optional<Color> color;
    bool bold = false;
    friend bool operator==(const Glyph&, const Glyph&) = default;
};

// Recognised words below this confidence are neither emphasised nor made
// searchable: they are more likely noise than text.
inline constexpr double MIN_OCR_CONFIDENCE = 70;

struct Word {
    std::string text; // UTF-8
    std::vector<Glyph> glyphs;
    Box box{};
    WordOrigin origin = WordOrigin::Pdf;
    double confidence = 100;
    int angle = 0;
    friend bool operator==(const Word&, const Word&) = default;
};

struct PageAnalysis {
    std::string text;
    std::vector<Word> words;
    std::vector<std::string> warnings;
    bool ocr = false;
    bool has_hidden = false;
};

} // namespace vorlin
