#pragma once

// A whole book through the emphasis: every entry of the source copied into
// the new file with its record as it was, the content documents of the
// reading order with our marks spliced into their bytes.

#include "core/emphasis.h"
#include "core/errors.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorlin::epub {

// Documents larger than this after emphasis slow some older reading systems.
inline constexpr std::uint64_t LARGE_DOCUMENT = 300 * 1024;

struct Converted {
    std::int64_t words = 0;
    std::vector<std::string> warnings;
};

enum class Marks { Add, Remove };

// Admits `source` and writes the book with emphasis added (or, with
// Marks::Remove, our marks taken out again, which gives back the source's
// bytes) to the new file `target`. Progress 0 to 95 by document;
// cancellation between documents and within them. Throws ConversionError
// with the user's message.
// Adding: every entry is copied with its record as it was, the content
// documents with our marks spliced in (a book of ours loses its earlier
// marks first), the mimetype entry written first as the format asks where
// the source's is not, and our record (see record.h) added last. The
// result stays within what admit_book takes of a book of ours: 32 MB,
// MAX_GROWN a document, MAX_GROWN_BOOK in all. Removing: only a book of
// ours, whose source comes back entry by entry, its mimetype entry too.
Converted transform_book(const std::filesystem::path& source, const std::filesystem::path& target,
                         const Options& options, Marks marks = Marks::Add, const CancelPredicate& cancel = {},
                         const ProgressCallback& progress = {});

// The book's text in reading order: one line per block (white space runs
// made single spaces), at most `limit` code points; with `headings`, the
// heading level (1 to 6, or 0) of each line; with `plain`, the stretches of
// the text (offsets into it, ascending, apart) read but never emphasised:
// code, formulas, CDATA sections and the like. No word runs into or out of
// one, so that an empty one stands between two words. A book of ours reads
// as its source.
std::u32string book_text(const std::filesystem::path& source, std::size_t limit, const CancelPredicate& cancel = {},
                         std::vector<int>* headings = nullptr, std::vector<Interval>* plain = nullptr);

} // namespace vorlin::epub
