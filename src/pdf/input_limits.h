#pragma once

// What the PDF worker reads from a source besides its pages' analysis: the
// size of each page's decoded content, and the page text normalised into
// paragraphs.

#include "core/limits.h"
#include "pdf/content_scanner.h"
#include "pdf/preserve.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vorlin::pdf {

// What one content stream uses: StreamUses (pdf/content_scanner.h).

// What a document's pages have drawn so far: the decoded bytes, each stream
// counted once however many pages draw it, and what each form, pattern and
// glyph procedure met uses (so that none is decoded twice).
struct ContentBudget {
    std::uint64_t total = 0;
    std::map<QPDFObjGen, StreamUses> streams;
    // Measured streams not in the total: those of annotations left out
    // (counted when something drawn meets them again).
    std::set<QPDFObjGen> uncounted;
};

// The decoded length of everything page `index` draws (0 without any): its
// content streams, and the forms, tiling patterns and Type 3 glyphs they
// draw, each as often as it is drawn: a form drawn twice by each of twenty
// nested forms counts a million times, whether by two names or one name
// used twice. A form is not drawn inside itself (PDFium skips it); a Type 3
// glyph that draws itself again, through forms or other glyphs, would be
// drawn without end. Throws ConversionError as soon as the page passes
// MAX_PAGE_STREAM or MAX_DRAWN_STREAMS drawings, a glyph draws itself, an
// inline image passes MAX_INLINE_IMAGE, or the document's total passes
// MAX_STREAMS, before decoding further.
// With `heavy_annotations`, the appearances of the page's annotations are
// counted after it, in order; the positions (in /Annots) of those that would
// pass a limit are listed there instead of failing, and count for nothing.
std::uint64_t content_size(const OriginalPdf& original, int index, ContentBudget& budget,
                           std::vector<std::size_t>* heavy_annotations = nullptr);

// Throws ConversionError, naming page `index`, when its dictionary cannot be
// read (qpdf reads it as null) or a number of its /MediaBox or /CropBox
// (inherited or its own) is not one every reader holds alike: an integer
// past 32 bits (PDFium reads 0), a real past a float. PDFium would analyse
// the page as a page of another size than the copy keeps, and other readers
// could not draw the copy's text where the analysis saw it.
void check_page_box(const OriginalPdf& original, int index);

// "La página N tiene un tamaño que no se puede representar. …"
std::string page_box_message(int index);

// One page's text as paragraphs: lines joined by spaces, paragraphs (runs of
// line feeds with only white space between them) by two line feeds.
std::u32string page_text(std::u32string_view text);

} // namespace vorlin::pdf
