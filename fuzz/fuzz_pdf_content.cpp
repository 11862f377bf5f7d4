// A decoded content stream from arbitrary bytes through the scanner that
// measures what it draws, fed in pieces cut where the first bytes say (as
// qpdf hands a stream over in buffers of its own). Stopping is the
// scanner's verdict; nothing else may come out, and pieces cut anywhere
// read as the whole.

#include "fuzz_check.h"
#include "pdf/content_scanner.h"

#include <cstddef>
#include <cstdint>

namespace {

struct Read {
    bool stopped = false;
    bool too_large = false;
    vorlin::pdf::StreamUses uses;
};

Read scan(const std::uint8_t* data, std::size_t size, std::size_t piece)
{
    Read read;
    vorlin::pdf::ContentScanner scanner;
    try {
        for (std::size_t at = 0; at < size; at += piece)
            scanner.write(data + at, size - at < piece ? size - at : piece);
        scanner.finish();
    } catch (const vorlin::pdf::ScanStopped&) {
        read.stopped = true;
    }
    read.too_large = scanner.image_too_large();
    read.uses = std::move(scanner.uses());
    return read;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 17;
    const Read whole = scan(data + 1, size - 1, size);
    const Read pieces = scan(data + 1, size - 1, piece);
    vorlin::fuzz::require(whole.stopped == pieces.stopped && whole.too_large == pieces.too_large,
                          "the same verdict in pieces");
    if (whole.stopped) return 0;
    const auto& a = whole.uses;
    const auto& b = pieces.uses;
    vorlin::fuzz::require(a.bytes == b.bytes && a.xobjects == b.xobjects && a.patterns == b.patterns &&
                              a.glyphs == b.glyphs && a.fonts == b.fonts && a.last_font == b.last_font,
                          "the same uses in pieces");
    return 0;
}
