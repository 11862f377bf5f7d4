#pragma once

// Books as the service sees them: admitted, emphasised into a new file,
// given back as they were before our emphasis, read as text and
// previewed. The other package formats offer the same (word/face.h,
// odt/face.h).
//
// A book is emphasised with every entry of the source copied into the new
// file with its record as it was, the content documents of the reading
// order with our marks spliced into their bytes.

#include "archive/converted.h"
#include "epub/book.h"

#include "core/emphasis.h"
#include "core/errors.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vorlin::epub {

// Documents larger than this after emphasis slow some older reading systems.
inline constexpr std::uint64_t LARGE_DOCUMENT = 300 * 1024;

// A book's text read for the other formats; the Word step's word limit
// refuses long books well before it.
inline constexpr std::size_t MAX_TEXT = 16'777'216;

// The admission of the book at `source` (admit_book).
Book admit(const std::filesystem::path& source, Admission admission = Admission::Source);

// Admits `source` and writes the book with emphasis to the new file
// `target`: every entry copied with its record as it was, the content
// documents with our marks spliced in (a book of ours loses its earlier
// marks first), the mimetype entry written first as the format asks where
// the source's is not, and our record (see record.h) added last. The result
// stays within what admit_book takes of a book of ours: 32 MB, MAX_GROWN a
// document, MAX_GROWN_BOOK in all. Progress 0 to 95 by document;
// cancellation between documents and within them. Throws ConversionError
// with the user's message.
Converted emphasise(const std::filesystem::path& source, const std::filesystem::path& target, const Options& options,
                    const CancelPredicate& cancel = {}, const ProgressCallback& progress = {});

// A book of ours with our marks taken out again, which gives back the
// source's bytes entry by entry, its mimetype entry too, in the new file
// `target`. Progress and failures as emphasise's.
Converted restore(const std::filesystem::path& source, const std::filesystem::path& target,
                  const CancelPredicate& cancel = {}, const ProgressCallback& progress = {});

// The book's text in reading order: one line per block (white space runs
// made single spaces), at most `limit` code points, with the heading level
// (1 to 6, or 0) of each line and the plain stretches of the text (offsets
// into it, ascending, apart) read but never emphasised: code, formulas,
// CDATA sections and the like. No word runs into or out of one, so that an
// empty one stands between two words. A book of ours reads as its source.
DocumentText text(const std::filesystem::path& source, std::size_t limit = MAX_TEXT,
                  const CancelPredicate& cancel = {});

// The preview's text: the first PREVIEW_LIMIT code points of text().
std::u32string preview(const std::filesystem::path& source, const CancelPredicate& cancel = {});

} // namespace vorlin::epub
