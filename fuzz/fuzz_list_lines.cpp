// A list of inputs from arbitrary bytes (the first byte chooses lines or
// NUL-separated paths). Its refusals are its own sentences; nothing else
// may come out, and no path it gives is empty.

#include "service/batch_inputs.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const bool nul = (data[0] & 1) != 0;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    try {
        for (const auto& path : vorlin::read_list(in, nul)) vorlin::fuzz::require(!path.empty(), "no empty path");
    } catch (const std::length_error&) {
    }
    return 0;
}
