#pragma once

// One XHTML content document of a book: its emphasis spliced into its own
// bytes (nothing re-serialised: the output is the source with only our
// start and end tags added), the marks of an earlier conversion taken out
// again, and its text read block by block.

#include "core/emphasis.h"
#include "core/errors.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlin::epub {

// The class of every element we insert: <b class="vorlin">…</b>. Our
// elements hold character data only, never markup.
inline constexpr std::string_view MARK_CLASS = "vorlin";

struct Spliced {
    std::string data;        // the new document, in the source's encoding
    std::int64_t words = 0;  // emphasised words
};

// Emphasises the words of the document's body in `bytes` (UTF-8 or UTF-16,
// with or without a byte-order mark). Text is read per block element with
// inline elements (and soft hyphens) transparent; script, style, code,
// MathML, SVG, ruby annotations and the like are left alone. Marks of an
// earlier conversion are taken out first, so that emphasis never stacks.
// Throws ConversionError: "El EPUB está dañado o no es compatible." for a
// document that is not well-formed XML or not in UTF-8/UTF-16 (as its
// declaration says), "No se admiten documentos XML con DTD." for an internal
// DTD subset, "Un documento del libro superaría los 64 MB con el énfasis."
// before the result would pass MAX_GROWN; Cancelled when `cancel` says so
// (asked every 1,024 words).
Spliced emphasise_document(std::string_view bytes, const Options& options, const CancelPredicate& cancel = {});

// The document without our marks: every <b class="vorlin">…</b> (with any
// prefix) replaced by what it holds. The source's own bytes when it has none.
std::string restore_document(std::string_view bytes);

// A block of the body's text, as a paragraph for the other formats.
struct Block {
    std::u32string text;
    int heading = 0; // 1 to 6 for h1…h6
};

// The body's blocks in order, soft hyphens dropped, white space as in the
// source (the caller collapses it). Stops once `limit` code points are read.
// Same refusals as emphasise_document.
std::vector<Block> document_blocks(std::string_view bytes, std::size_t limit = SIZE_MAX,
                                   const CancelPredicate& cancel = {});

} // namespace vorlin::epub
