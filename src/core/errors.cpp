#include "core/errors.h"

namespace vorlin {

Cancelled::Cancelled() : ConversionError(CANCELLED_MESSAGE) {}

void check_cancel(const CancelPredicate& cancel)
{
    if (cancel && cancel()) throw Cancelled();
}

} // namespace vorlin
