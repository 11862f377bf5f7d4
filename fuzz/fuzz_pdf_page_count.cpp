// The page count the window reads from a PDF's plain bytes, on arbitrary
// bytes: nothing may come out, and the count is unknown (0) or within the
// bound it keeps to.

#include "fuzz_check.h"
#include "ui/pdf_page_count.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int count = vorlin::ui::pdf_page_count(std::string_view(reinterpret_cast<const char*>(data), size));
    vorlin::fuzz::require(count >= 0 && count <= 1'000'000, "a page count within its bound");
    return 0;
}
