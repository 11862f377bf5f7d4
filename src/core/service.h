#pragma once

// The conversion service: the single way in which a document becomes a
// result. Admits source and target, works in a private folder beside the
// target, and publishes by hard link so that no file is ever replaced.

#include "core/errors.h"
#include "core/paths.h"
#include "core/vorlin.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlin {

namespace fs = std::filesystem;

inline constexpr std::array<std::string_view, 4> INPUTS{".docx", ".pdf", ".txt", ".md"};
inline constexpr std::array<std::string_view, 4> OUTPUTS{".docx", ".pdf", ".html", ".txt"};
inline constexpr std::string_view ORIGINAL = ".original";
inline const Options DEFAULT_OPTIONS{};

inline constexpr std::uint64_t MAX_TEXT_INPUT = 1'048'576; // "1 MB", .txt and .md sources
inline constexpr std::size_t MAX_TEXT_WORDS = 100'000;     // bold runs of the text-to-Word step

// How PDF sources are handled; only passed on to the PDF routes.
struct PdfSettings {
    std::string pdf_mode = "preserve"; // "preserve" or "reading"
    std::string ocr = "auto";          // "auto", "force" or "off"
};

struct Result {
    fs::path source;
    fs::path target;
    std::int64_t words = 0;
    std::vector<std::string> warnings;
    std::string state = "ok"; // "ok", "warnings", "partial" or "unchanged"
};

struct BatchResult {
    std::vector<Result> completed;
    std::vector<std::pair<fs::path, std::string>> errors; // source as given, message
    bool cancelled = false;
};

// The label of a result state in the conversion summary: "Convertido",
// "Convertido con avisos", "Énfasis parcial" or "Sin énfasis aplicable".
std::string state_label(std::string_view state);

// The admitted source: absolute, links resolved, an existing regular file
// with an admitted suffix, at most 32 MB.
fs::path validate_source(const fs::path& source);

// The target suffix for `source` when the user chose `extension`; ".original"
// keeps ".pdf" and ".docx" and gives ".docx" for everything else.
std::string output_extension(const fs::path& source, std::string_view extension);

// `<stem>_vorlin<extension>` in `folder`, or `<stem>_vorlin_N<extension>`
// with N = 2, 3, … for the first name under which nothing exists.
fs::path available_target(const fs::path& folder, const fs::path& source, std::string_view extension);

// Hard-links `output` as `target`; never replaces an existing file.
void publish(const fs::path& output, const fs::path& target, const CancelPredicate& cancel = {});

Result convert(const fs::path& source, const fs::path& target, const Options& options = DEFAULT_OPTIONS,
               const CancelPredicate& cancel = {}, const ProgressCallback& progress = {},
               const PdfSettings& pdf = {});

BatchResult convert_batch(const std::vector<fs::path>& sources, const fs::path& folder,
                          std::string_view extension = ".docx", const Options& options = DEFAULT_OPTIONS,
                          const CancelPredicate& cancel = {}, const ProgressCallback& progress = {},
                          const PdfSettings& pdf = {});

} // namespace vorlin
