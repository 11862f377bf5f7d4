#pragma once

// The worker's reading of a finished PDF for the self-check (which runs in
// the desktop process, where no PDF library is loaded):
// `vorlin-pdf-worker --read-back PDF` writes one line of ASCII JSON,
// {"pages": N, "first_page_text": "..."}, on its standard output.

#include <filesystem>
#include <string>

namespace vorlin::pdf_worker {

// The number of pages of a PDF, by its page tree (qpdf).
int page_count(const std::filesystem::path& pdf);

// The text shown on the first page in fonts that map their codes back to
// Unicode (/ToUnicode with bfchar and bfrange entries), visible or not; one
// space after each text object. Enough to read back an invisible OCR layer.
std::string first_page_text(const std::filesystem::path& pdf);

// Writes both as the line above; returns 0, or 1 when it could not be
// written. Throws what qpdf throws for a file it cannot read.
int read_back(const std::filesystem::path& pdf);

} // namespace vorlin::pdf_worker
