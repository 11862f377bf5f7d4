// The recognition engine's hOCR output, from arbitrary bytes (the first
// byte chooses how the page was turned), read into words. A document that
// is not well-formed is refused with the reader's one failure; nothing else
// may come out.

#include "core/errors.h"
#include "ocr/runtime.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const int angles[] = {0, 90, 180, 270};
    const int angle = angles[data[0] % 4];
    const std::string_view hocr(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        (void)vorlin::ocr::parse_hocr(hocr, angle, {2480.0, 3508.0});
    } catch (const vorlin::ConversionError&) {
    } catch (const std::runtime_error& error) {
        if (std::strcmp(error.what(), "the OCR result is not well-formed XML") != 0) throw;
    }
    (void)vorlin::ocr::orientation_angle(hocr);
    return 0;
}
