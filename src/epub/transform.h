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
Converted transform_book(const std::filesystem::path& source, const std::filesystem::path& target,
                         const Options& options, Marks marks = Marks::Add, const CancelPredicate& cancel = {},
                         const ProgressCallback& progress = {});

// The book's text in reading order: one line per block (white space runs
// made single spaces), at most `limit` code points; with `headings`, the
// heading level (1 to 6, or 0) of each line.
std::u32string book_text(const std::filesystem::path& source, std::size_t limit, const CancelPredicate& cancel = {},
                         std::vector<int>* headings = nullptr);

} // namespace vorlin::epub
