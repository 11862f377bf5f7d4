#pragma once

// Steps of the conversion service shared by its routes.

#include "core/errors.h"
#include "core/emphasis.h"
#include "core/reading_style.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace vorlin {

// The text-to-Word step: one paragraph per line, bold runs for the emphasised
// prefixes. Writes `target` and returns the number of emphasised words;
// over MAX_TEXT_WORDS of them it fails with `too_many` (which names the
// kind of source).
inline constexpr const char* TEXT_TOO_LONG = "El texto supera el límite de 100.000 palabras.";
// `headings`, where given, holds the heading level (1 to 6, or 0) of each
// line in turn. `plain`, where given, holds stretches of `text` (offsets
// into it, ascending, apart) that are written as they are, never
// emphasised, and that no word runs into or out of: code and the like, read
// from a book (an empty one parts two words).
std::int64_t text_to_word(std::u32string_view text, const Options& options, const CancelPredicate& cancel,
                          const std::filesystem::path& target, const char* too_many = TEXT_TOO_LONG,
                          const std::vector<int>& headings = {}, const std::vector<Interval>& plain = {});

// Reads a .txt or .md source whole, with the text route's limits.
std::u32string read_text_source(const std::filesystem::path& source);

// Writes the text of every paragraph of the prepared Word file, one per line.
void write_plain_text(const std::filesystem::path& prepared, const std::filesystem::path& target);

// Writes the HTML reading page of the prepared Word file.
void write_html(const std::filesystem::path& prepared, const std::filesystem::path& target,
                const ReadingStyle& look = {});

// Admission test plus a full read with checksums of the prepared Word file.
void verify_prepared(const std::filesystem::path& prepared);

} // namespace vorlin
