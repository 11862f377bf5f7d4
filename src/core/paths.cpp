/*
 * Lowers a path's extension byte by byte, so that suffixes can be compared without regard to ASCII
 * case.
 */
#include "core/paths.h"

#include <algorithm>
#include <cctype>

namespace vorlin {

std::string lower_suffix(const std::filesystem::path& path)
{
    std::string suffix = path.extension().string();
    // The unsigned char parameter keeps std::tolower defined for bytes above 0x7F.
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return suffix;
}

} // namespace vorlin
