#pragma once

// What the window can tell of a PDF before its worker has read it: the page
// count and whether it looks like a scan, taken from the file's plain bytes
// by looking for a few keys, never by parsing it (every PDF is parsed in a
// worker process). Both serve the window's progress lines and weights only;
// where the file keeps them in compressed object streams they are unknown.

#include <filesystem>
#include <string_view>

namespace vorlin::ui {

struct PdfOutline {
    int pages = 0;        // 0: unknown
    bool scanned = false; // images and no fonts: its text must be recognised
};

// The outline of `bytes`: the page count is the /Count of the last page tree
// root (a /Type /Pages dictionary without /Parent, the last one being the
// newest revision); a scan has images, no /Font key and no object streams
// that could hide fonts.
PdfOutline pdf_outline(std::string_view bytes);

// The outline of the file at `pdf`; unknown when it cannot be read.
PdfOutline pdf_outline(const std::filesystem::path& pdf);

// The page a PDF worker is at when it reports `percent`: it reports the
// share of `pages` done scaled to 95, so the page after those done, and the
// last page from then on. 0 when the page count is unknown.
int page_at(int percent, int pages);

} // namespace vorlin::ui
