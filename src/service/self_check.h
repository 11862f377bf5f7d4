#pragma once

// The document half of the program's self-check: every route a fresh
// installation must get right, run on tiny generated documents.

#include <cstdint>
#include <filesystem>
#include <string>

namespace vorlin {

struct DocumentChecks {
    std::int64_t words = 0;      // emphasised words of the Word result
    std::size_t pdf_bytes = 0;   // size of the reading PDF
    std::int64_t ocr_words = 0;  // emphasised words of the recognised scan
};

// Converts a short Spanish text to Word and to the reading PDF, that PDF
// back to Word and to a preserved copy, a synthetic scan through the OCR
// engine, and a small EPUB book with emphasis and back, all inside
// `folder`, checking each result. Throws
// std::runtime_error("la comprobación falló: …") at the first failed check.
DocumentChecks check_documents(const std::filesystem::path& folder);

// Throws the self-check's failure for `what` unless `passed`.
void check(bool passed, const char* what);

} // namespace vorlin
