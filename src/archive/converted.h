#pragma once

// What the package formats (Word, OpenDocument, books) give back through
// their faces (word/face.h, odt/face.h, epub/face.h): the result of a file
// written with emphasis or without it, and a document's text as the other
// outputs read it.

#include "core/emphasis.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorlin {

// A file written by a format's emphasise or restore.
struct Converted {
    std::int64_t words = 0;            // words emphasised
    std::vector<std::string> warnings; // in the user's language, in the order met
};

// A document's text: one line per paragraph or block, and what the format
// knows of those lines.
struct DocumentText {
    std::u32string text;
    std::vector<int> headings;   // per line: its heading level (1 to 6), or 0; empty where the format has none
    std::vector<Interval> plain; // stretches of `text` read but never emphasised (books only)
};

} // namespace vorlin
