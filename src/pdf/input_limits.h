#pragma once

// What the PDF worker reads from a source besides its pages' analysis: the
// size of each page's decoded content, and the page text normalised into
// paragraphs.

#include "core/limits.h"
#include "pdf/preserve.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vorlin::pdf {


// What a document's pages have drawn so far: the decoded bytes, each stream
// counted once however many pages draw it, and the decoded length of each
// form, pattern and glyph procedure met (so that none is decoded twice).
struct ContentBudget {
    std::uint64_t total = 0;
    std::map<QPDFObjGen, std::uint64_t> sizes;
    // Measured streams not in the total: those of annotations left out
    // (counted when something drawn meets them again).
    std::set<QPDFObjGen> uncounted;
};

// The decoded length of everything page `index` draws (0 without any): its
// content streams, and the forms, tiling patterns and Type 3 glyphs its
// resources reach, each as often as it is reached (a resource dictionary
// already on the way is not entered again). Throws ConversionError as soon
// as the page passes MAX_PAGE_STREAM or MAX_DRAWN_STREAMS reaches, or the
// document's total passes MAX_STREAMS, before decoding further.
// With `heavy_annotations`, the appearances of the page's annotations are
// counted after it, in order; the positions (in /Annots) of those that would
// pass a limit are listed there instead of failing, and count for nothing.
std::uint64_t content_size(const OriginalPdf& original, int index, ContentBudget& budget,
                           std::vector<std::size_t>* heavy_annotations = nullptr);

// One page's text as paragraphs: lines joined by spaces, paragraphs (runs of
// line feeds with only white space between them) by two line feeds.
std::u32string page_text(std::u32string_view text);

} // namespace vorlin::pdf
