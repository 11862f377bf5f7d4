// A book from arbitrary bytes through the guard; one that is admitted is
// read, converted, and its result must pass the guard for results of ours,
// as the service checks before it publishes one. Only the user's messages
// may come out.

#include "core/errors.h"
#include "epub/book.h"
#include "epub/face.h"
#include "fuzz_check.h"
#include "fuzz_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vorlin::epub;
    vorlin::fuzz::ScratchFile input(data, size, ".epub");
    try {
        (void)admit_book(input.path());
    } catch (const vorlin::ConversionError&) {
        return 0;
    }
    const auto output = input.folder() / "out.epub";
    try {
        (void)text(input.path(), 4096);
        (void)emphasise(input.path(), output, vorlin::Options());
    } catch (const vorlin::ConversionError&) {
        return 0;
    }
    try {
        (void)admit_book(output, Admission::Result);
    } catch (const vorlin::ConversionError& error) {
        vorlin::fuzz::require(false, error.what());
    }
    return 0;
}
