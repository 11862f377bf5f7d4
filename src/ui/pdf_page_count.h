#pragma once

// What the window can tell of a PDF before its worker has read it: its
// page count, taken from the file's plain bytes by looking for a few keys,
// never by parsing it (every PDF is parsed in a worker process). It weighs
// a PDF's share of a batch's progress only; where the file keeps its page
// tree in compressed object streams it is unknown.

#include <filesystem>
#include <string_view>

namespace vorlin::ui {

// The page count of `bytes` (0: unknown): the /Count of the last page tree
// root (a /Type /Pages dictionary without /Parent, the last one being the
// newest revision).
int pdf_page_count(std::string_view bytes);

// The page count of the file at `pdf`; unknown when it cannot be read.
int pdf_page_count(const std::filesystem::path& pdf);

} // namespace vorlin::ui
