// read_preview of arbitrary bytes as a Word package and as text.

#include "word/docx.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (const char* suffix : {".docx", ".txt"}) {
        vorlin::fuzz::ScratchFile input(data, size, suffix);
        try {
            (void)vorlin::docx::read_preview(input.path());
        } catch (const vorlin::ConversionError&) {
        }
    }
    return 0;
}
