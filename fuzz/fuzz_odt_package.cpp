// An OpenDocument text from arbitrary bytes, zipped (first byte even) or
// flat (odd), through the guard; one that is admitted is read and converted,
// its result must pass the guard, and taking our emphasis out of the result
// must give a document that passes it too. Only the user's messages may
// come out.

#include "core/errors.h"
#include "odt/face.h"
#include "fuzz_check.h"
#include "fuzz_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vorlin::odt;
    if (size == 0) return 0;
    const char* suffix = data[0] % 2 == 0 ? ".odt" : ".fodt";
    vorlin::fuzz::ScratchFile input(data + 1, size - 1, suffix);
    try {
        (void)admit(input.path());
        (void)text(input.path(), 4096);
    } catch (const vorlin::ConversionError&) {
        return 0;
    }
    const auto emphasised = input.folder() / (std::string("out") + suffix);
    const auto restored = input.folder() / (std::string("back") + suffix);
    try {
        (void)emphasise(input.path(), emphasised, vorlin::Options());
    } catch (const vorlin::ConversionError&) {
        return 0;
    }
    try {
        (void)admit(emphasised);
    } catch (const vorlin::ConversionError& error) {
        vorlin::fuzz::require(false, error.what());
    }
    try {
        (void)restore(emphasised, restored);
        (void)admit(restored);
    } catch (const vorlin::ConversionError& error) {
        vorlin::fuzz::require(false, error.what());
    }
    return 0;
}
