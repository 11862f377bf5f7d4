// parse_xml on arbitrary bytes: refusals and syntax errors are fine, nothing else.

#include "archive/xml.h"
#include "core/errors.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const vorlin::XmlTree tree = vorlin::parse_xml(std::string_view(reinterpret_cast<const char*>(data), size));
        (void)vorlin::serialize(tree.root);
    } catch (const vorlin::ConversionError&) {
    } catch (const vorlin::XmlSyntaxError&) {
    }
    return 0;
}
