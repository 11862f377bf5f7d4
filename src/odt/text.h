#pragma once

// The text of an OpenDocument text file, as the other outputs and the
// preview read it.

#include "core/errors.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vorlin::odt {

struct DocumentText {
    std::u32string text;       // one line per paragraph
    std::vector<int> headings; // per line: its heading level (1 to 6), or 0
};

// Admits `source` (a package, or a flat file by its .fodt suffix) and reads
// its text body's paragraphs in reading order: white space collapsed as
// the format asks (runs of spaces, tabs and line ends are one space, none
// at a paragraph's ends), at most `limit` code points. Throws
// ConversionError with the user's message.
DocumentText document_text(const std::filesystem::path& source, std::size_t limit,
                           const CancelPredicate& cancel = {});

} // namespace vorlin::odt
