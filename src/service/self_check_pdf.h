#pragma once

// PDF files of the program's self-check: the synthetic scan it recognises,
// and the page count and text it compares, read back by the worker program
// (the desktop process never parses a PDF itself).

#include <filesystem>
#include <string>

namespace vorlin::self_check {

// A one-page 600 x 300 pt PDF holding only a 1500 x 450 px image of two
// lines of black DejaVu Sans text (48 px) on white, drawn at 180 dpi with
// its lower-left corner at (0, 60) pt.
void write_synthetic_scan(const std::filesystem::path& target);

// The number of pages of a PDF, by its page tree (qpdf).
int page_count(const std::filesystem::path& pdf);

// The text shown on the first page in fonts that map their codes back to
// Unicode (/ToUnicode with bfchar and bfrange entries), visible or not; one
// space after each text object. Enough to read back an invisible OCR layer.
std::string first_page_text(const std::filesystem::path& pdf);

} // namespace vorlin::self_check
