// The emphasis transformation of one story part from arbitrary bytes: the
// paragraph-by-paragraph pass, its growth budget and the run splitting.
// Refusals and syntax errors are fine; the result must parse again.

#include "word/docx.h"
#include "core/errors.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view part(reinterpret_cast<const char*>(data), size);
    std::string result;
    try {
        result = vorlin::docx::transform_xml(part, vorlin::Options()).data;
    } catch (const vorlin::ConversionError&) {
        return 0;
    } catch (const vorlin::XmlSyntaxError&) {
        return 0;
    }
    // What we write must read back: a part that parsed must still parse.
    // A part given back as it came (an empty one, one with no paragraph)
    // holds nothing of ours to judge.
    if (result == part) return 0;
    try {
        (void)vorlin::parse_xml(result, vorlin::MAX_GROWN);
    } catch (const vorlin::XmlSyntaxError&) {
        std::abort();
    } catch (const vorlin::ConversionError&) {
    }
    return 0;
}
