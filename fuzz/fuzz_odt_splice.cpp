// An OpenDocument part from arbitrary bytes (the first byte chooses which
// part and the options): emphasis spliced in, then taken out again, which
// must give back the part byte for byte; its paragraphs read. Only the
// user's messages and the package's damage may come out.

#include "archive/damage.h"
#include "core/errors.h"
#include "fuzz_check.h"
#include "odt/restore.h"
#include "odt/splice.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    using namespace vorlin::odt;
    const std::uint8_t choice = data[0];
    const std::string_view xml(reinterpret_cast<const char*>(data + 1), size - 1);
    const Part part = choice % 3 == 0 ? Part::Content : choice % 3 == 1 ? Part::Styles : Part::Flat;
    const bool keep_style = (choice & 4) != 0;
    const vorlin::Options options((choice & 8) ? 70 : 40, (choice & 16) ? 3 : 1);
    try {
        const std::string style = free_style_name(style_names(xml));
        const Spliced spliced = splice(xml, part, options, style, {}, keep_style);
        vorlin::fuzz::require(spliced.style_end <= spliced.xml.size(), "style end inside the part");
        if (spliced.placement == Placement::None)
            vorlin::fuzz::require(spliced.xml == xml, "a part left alone comes back byte for byte");
        const std::string restored = restore_part(spliced.xml, part, style, spliced.placement);
        vorlin::fuzz::require(restored == xml, "restore gives back the part as it was");
        if (part != Part::Styles) (void)read_paragraphs(xml);
    } catch (const vorlin::ConversionError&) {
    } catch (const vorlin::PackageDamage&) {
    }
    return 0;
}
