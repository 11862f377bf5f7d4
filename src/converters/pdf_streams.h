#pragma once

// Small pieces of PDF writing shared by the overlay's image, font and content.

#include <string>
#include <string_view>

namespace vorlin::pdf {

// zlib (Flate) data of `data` at `level`.
std::string deflate(std::string_view data, int level = 6);

// A PDF number: fixed point, at most four decimals, no trailing zeros.
std::string number(double value);

} // namespace vorlin::pdf
