#pragma once

// Small EPUB books made for one test, entry by entry (see raw_zip.h), so
// that a test can misplace, compress or duplicate what it likes.

#include "support/raw_zip.h"

#include <string>
#include <utility>
#include <vector>

namespace vorlin::test {

// A content document around `body`.
std::string xhtml(const std::string& body, const std::string& head = "<title>t</title>");

struct BookSpec {
    std::vector<std::pair<std::string, std::string>> documents = {{"cap1.xhtml", xhtml("<p>Hola mundo</p>")}};
    std::vector<RawEntry> extra; // further entries, after the documents
    std::string manifest_extra;  // further <item> elements
    std::string spine_extra;     // further <itemref> elements
    bool mimetype = true;
    bool mimetype_deflated = false;
};

// The entries of the book: mimetype, container, package document
// (OEBPS/content.opf) and the documents under OEBPS/, then the extra ones.
std::vector<RawEntry> book(const BookSpec& spec);

// A content document with every <b class="vorlin">…</b> (any prefix) we
// inserted replaced by what it holds: in UTF-8 by a pattern, in UTF-16 (with
// a byte-order mark) the same on its code units. Written apart from the
// program's own code, as another tool would do it. `mark_class` is the
// class the book's record names (META-INF/vorlin-reader.xml).
std::string without_our_marks(const std::string& data, const std::string& mark_class = "vorlin");

// The class our record in `record` (the entry's bytes) names, or empty.
std::string recorded_class(const std::string& record);

} // namespace vorlin::test
