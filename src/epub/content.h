#pragma once

// One XHTML content document of a book: its emphasis spliced into its own
// bytes (nothing re-serialised: the output is the source with only our
// start and end tags added), the marks of an earlier conversion taken out
// again, and its text read block by block.

#include "core/emphasis.h"
#include "core/errors.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorlin::epub {

// Our elements are <b class="C">…</b>, where C is MARK_CLASS or, where the
// source holds that text already, MARK_CLASS-2, MARK_CLASS-3, … (the first
// it holds nowhere), so that no element of the author's can be taken for
// ours. The book's record names it. Our elements hold character data only,
// never markup.
inline constexpr std::string_view MARK_CLASS = "vorlin";

// Whether `name` is one of those classes.
bool is_mark_class(std::string_view name);

// The classes of that series that occur anywhere in a book's documents (as
// any text, not only as class names), so that ours can be one that does not.
class TakenClasses {
public:
    // Takes in a document (UTF-8 or UTF-16, as emphasise_document reads it)
    // without the marks of class `earlier` (none where empty).
    void add(std::string_view bytes, std::string_view earlier = {});
    // The first class of the series that occurs nowhere.
    std::string first_free() const;

private:
    bool bare_ = false;              // MARK_CLASS occurs
    std::set<std::string> numbered_; // the digits after each "MARK_CLASS-"
};

// Thrown for a document in an encoding books may not use (what its
// declaration names, or nothing for bytes that are no UTF-8 without one);
// the book's copy names the document in the user's sentence.
class OtherEncoding : public ConversionError {
public:
    explicit OtherEncoding(std::string encoding);
    const std::string& encoding() const { return encoding_; }

private:
    std::string encoding_;
};

// The sentence for a document `name` in `encoding` (as OtherEncoding holds it).
std::string other_encoding_message(std::string_view name, std::string_view encoding);

// The classes of one conversion: of the marks we write, and of the marks a
// conversion before left in the document (none for a source).
struct MarkClasses {
    std::string_view ours = MARK_CLASS;
    std::string_view earlier;
};

struct Spliced {
    std::string data;        // the new document, in the source's encoding
    std::int64_t words = 0;  // emphasised words
};

// Emphasises the words of the document's body in `bytes` (UTF-8 or UTF-16,
// with or without a byte-order mark). Text is read per block element with
// inline elements (and soft hyphens) transparent; code, keyboard input,
// formulas, CDATA sections and the like are read but never emphasised, and
// no word runs into or out of them; script, style, SVG, ruby annotations
// and the like are not read. The marks of `classes.earlier` are taken out
// first, so that emphasis never stacks.
// Throws ConversionError: "El EPUB está dañado o no es compatible." for a
// document that is not well-formed XML, OtherEncoding for one not in
// UTF-8/UTF-16 (or whose declaration names another encoding than its
// bytes'), "No se admiten documentos XML con DTD." for an internal DTD
// subset, "Un documento del libro superaría los 64 MB con el énfasis."
// before the result would pass MAX_GROWN; Cancelled when `cancel` says so
// (asked every 1,024 words). A document over MAX_XML is refused, and one
// of ours (with earlier marks) over MAX_GROWN, or over MAX_XML without them.
Spliced emphasise_document(std::string_view bytes, const Options& options, const MarkClasses& classes = {},
                           const CancelPredicate& cancel = {});

// The document without our marks: every <b class="mark_class">…</b> (with
// any prefix) that holds character data only replaced by what it holds. The
// source's own bytes when it has none.
std::string restore_document(std::string_view bytes, std::string_view mark_class = MARK_CLASS);

// A block of the body's text, as a paragraph for the other formats.
struct Block {
    std::u32string text;
    int heading = 0; // 1 to 6 for h1…h6
    // Stretches of `text` read but never emphasised (code, formulas, CDATA,
    // …), ascending and apart; no word runs into or out of one, so that an
    // empty one stands between two words.
    std::vector<Interval> plain;
};

// The body's blocks in order, soft hyphens dropped, white space as in the
// source (the caller collapses it); each line of preformatted text is a
// block. Stops once `limit` code points are read. Same refusals as
// emphasise_document; the marks of `earlier` are no part of the text.
std::vector<Block> document_blocks(std::string_view bytes, std::size_t limit = SIZE_MAX,
                                   const CancelPredicate& cancel = {}, std::string_view earlier = {});

} // namespace vorlin::epub
