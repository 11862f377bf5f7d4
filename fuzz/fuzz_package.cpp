// A Word package from arbitrary bytes through the guard and the emphasis
// transformation: only the user messages may come out.

#include "word/face.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vorlin::fuzz::ScratchFile input(data, size, ".docx");
    const auto output = input.folder() / "out.docx";
    try {
        vorlin::docx::emphasise(input.path(), output, vorlin::Options());
    } catch (const vorlin::ConversionError&) {
    }
    return 0;
}
