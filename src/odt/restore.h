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

// The part `xml` without our spans (those written as we write them, naming
// `style`), without our style and, where `record` gives its bytes, the
// record right after it; the automatic styles closed again or taken out as
// `placement` says. A part whose placement is None comes back as it is.
// Throws ConversionError(DAMAGED) where the part does not hold our style
// as the record says, Cancelled when asked to stop.
std::string restore_part(std::string_view xml, Part part, std::string_view style, Placement placement,
                         std::optional<std::pair<std::size_t, std::size_t>> record = std::nullopt,
                         const CancelPredicate& cancel = {});

} // namespace vorlin::odt
