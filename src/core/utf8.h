#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorlin {

// Strict UTF-8 decoding: overlong forms, surrogates and truncated sequences
// are rejected (nullopt).
std::optional<std::u32string> decode_utf8(std::string_view bytes);

// Encodes code points as UTF-8. The input comes from decoded text, so every
// value is a valid scalar value.
std::string encode_utf8(std::u32string_view text);

// Unicode white space as most text tools see it: general category Zs, or
// bidirectional class WS, B or S (tab, line feed, no-break space...).
bool is_white_space(char32_t c);
bool is_blank(std::u32string_view text); // nothing but white space
void append_utf8(std::string& out, char32_t c);

// Escapes & < > " ' as markup needs them, in HTML and XML alike, in text and
// in attribute values; everything else is copied. Appends UTF-8.
void append_html_escaped(std::string& out, std::u32string_view text);
std::string html_escape(std::u32string_view text);

} // namespace vorlin
