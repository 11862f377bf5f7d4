#pragma once

// What a damaged package throws, and the one place where that becomes the
// user's sentence of its format.

#include "core/errors.h"

#include <stdexcept>
#include <utility>

namespace vorlin {

// A package that cannot be read: its archive (ArchiveError) or its markup
// (XmlSyntaxError). Its text is for the detail, never for the user.
class PackageDamage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs `work` and returns what it returns; damage of the package leaves it
// as ConversionError(`sentence`), the format's own words for a file it
// cannot read, with the library's text kept as the detail. Everything else
// passes through unchanged.
template <class Work>
decltype(auto) reading_package(const char* sentence, Work&& work)
{
    try {
        return std::forward<Work>(work)();
    } catch (const PackageDamage& damage) {
        throw ConversionError(sentence, damage.what());
    }
}

} // namespace vorlin
