// Our emphasis taken out of an OpenDocument part made of arbitrary bytes
// (the first byte chooses the part and the placement a record would name):
// with the record the part holds where it holds one, as a package of ours
// is restored. Only the user's messages and the package's damage may come
// out.

#include "archive/damage.h"
#include "core/errors.h"
#include "odt/record.h"
#include "odt/restore.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    using namespace vorlin::odt;
    const std::uint8_t choice = data[0];
    const std::string_view xml(reinterpret_cast<const char*>(data + 1), size - 1);
    const Part part = choice % 3 == 0 ? Part::Content : choice % 3 == 1 ? Part::Styles : Part::Flat;
    const Placement placements[] = {Placement::None, Placement::Inside, Placement::Opened, Placement::Made};
    try {
        const std::optional<FoundRecord> found = find_record(xml);
        if (found) {
            (void)restore_part(xml, part, found->record.style, part == Part::Styles ? found->record.styles : found->record.content,
                               std::pair(found->begin, found->end));
        } else {
            (void)restore_part(xml, part, "vorlin_negrita", placements[(choice >> 2) % 4]);
        }
    } catch (const vorlin::ConversionError&) {
    } catch (const vorlin::PackageDamage&) {
    }
    return 0;
}
