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
#include <utility>
#include <vector>

namespace vorlin::pdf {


// What one content stream (a page's, a form's, a tiling pattern's or a
// Type 3 glyph's) uses, read once from its decoded bytes: its length, and how
// many times it draws each named resource. A name is as the stream spells it,
// its #xx escapes decoded.
struct StreamUses {
    std::uint64_t bytes = 0;
    // `Do` of each XObject name, with the font selected where it is drawn
    // ("" while the stream has selected none: a form then shows text in the
    // font it was drawn with).
    std::map<std::pair<std::string, std::string>, std::uint64_t> xobjects;
    // Pattern names, once for every fill or stroke painted with them (scn,
    // SCN; what q saves Q restores).
    std::map<std::string, std::uint64_t> patterns;
    // The bytes of the strings shown in each font ("" as above): for the
    // simple fonts of Type 3, the glyphs drawn.
    std::map<std::string, std::uint64_t> glyphs;
    // Font names selected by Tf, and the one selected last ("" for none):
    // the next content stream of a page goes on in it.
    std::set<std::string> fonts;
    std::string last_font;

    // Whether drawing it draws anything through resources besides fonts'
    // outlines and images (a Type 3 glyph that does is drawn anew each time
    // it is shown).
    bool reaches() const { return !xobjects.empty() || !patterns.empty() || !glyphs.empty(); }
};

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
