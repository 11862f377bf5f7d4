#pragma once

// Small pieces of PDF writing shared by the overlay's image, font and content.

#include <string>
#include <string_view>

namespace vorlin::pdf {

// zlib (Flate) data of `data` at `level`.
std::string deflate(std::string_view data, int level = 6);

// Flate data of an image plane of `rows` rows of `row_bytes` bytes, each row
// first given PNG's Up filter (to be read with /Predictor 12). Glyph shapes
// repeat from row to row, so the filtered rows are mostly runs of zeros,
// which run-length matching packs smaller and several times faster than a
// full search.
std::string deflate_rows(std::string_view data, std::size_t row_bytes);

// A PDF number: fixed point, at most `decimals` decimals, no trailing zeros.
std::string number(double value, int decimals = 4);

} // namespace vorlin::pdf
