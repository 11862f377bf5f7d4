#pragma once

// A watch over the page loop's own work on each page (rendering, text layer,
// emphasis and merge; not the OCR engine, which keeps its own time limits).
// PDFium cannot be interrupted, so a page that runs past its limit (a
// crafted font or form graph can take minutes) is handed to the overrun
// handler, on the watch's thread, with the sentence that names the page: the
// worker's handler reports it and ends the process. Nothing is watched until
// a handler is installed.

#include <chrono>
#include <functional>
#include <string>

namespace vorlin::pdf {

// Must not throw, and should end the process; `message` may be empty when
// even it could not be made.
using PageOverrun = std::function<void(const std::string& message)>;

// Installs the handler (once per process) and the limit of one page.
void watch_pages(PageOverrun handler, std::chrono::milliseconds limit);

// The watch armed for page `index` (from 0) while the guard lives.
class PageGuard {
public:
    explicit PageGuard(int index);
    ~PageGuard();
    PageGuard(const PageGuard&) = delete;
    PageGuard& operator=(const PageGuard&) = delete;
};

// "La página N tardó demasiado en analizarse. …"
std::string page_overrun_message(int index);

} // namespace vorlin::pdf
