#pragma once

// Our emphasis taken out of an OpenDocument part again, byte for byte: the
// part as it was before the splice.

#include "core/errors.h"
#include "odt/ours.h"
#include "odt/splice.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vorlin::odt {

// The part `xml` without our spans (naming `style`), without our style and,
// where `record` gives its bytes, the record right after it; the automatic
// styles closed again or taken out as `placement` says. A part whose
// placement is None comes back as it is. What comes back is the part that
// the splice turned into `xml`, or nothing: throws ConversionError(DAMAGED)
// where the part does not hold our style where the splice puts it for that
// placement (first in the first automatic styles; these made only where
// there were none, just before the body or the master styles), holds
// another record or another element of that name, or a span naming it
// that is not as we write ours (text, some of it, in a paragraph, with its
// prefix, and nothing inside); or where anything of ours is left after.
// Cancelled when asked to stop.
std::string restore_part(std::string_view xml, Part part, std::string_view style, Placement placement,
                         std::optional<std::pair<std::size_t, std::size_t>> record = std::nullopt,
                         const CancelPredicate& cancel = {});

} // namespace vorlin::odt
