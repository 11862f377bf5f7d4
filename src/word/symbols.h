#pragma once

// Symbols drawn from a symbol font. Word keeps one as w:sym (the font and
// the character's code) or as text in that font, the code moved to the
// private-use area (U+F020–U+F0FF). No other font draws those codes, and a
// reader without the font (the preview, plain text, HTML, the reading PDF)
// showed empty boxes or nothing. They are read as the Unicode character
// the font draws: the whole Symbol font (Adobe's Symbol encoding) and
// Wingdings' bullets and check marks.

#include "archive/xml.h"

#include <string>

namespace vorlin::docx {

// What becomes of a private-use character in a w:t that no table maps: the
// preview shows U+FFFD (visibly a character that cannot be shown); text
// written out keeps it.
enum class UnknownSymbols { replaced, kept };

// The text of the w:t or w:sym `node`, symbols read as above. A w:sym that
// no table maps (another font, an unreadable code) is always U+FFFD.
std::u32string symbol_text(const xmlNode* node, UnknownSymbols unknown = UnknownSymbols::kept);

} // namespace vorlin::docx
