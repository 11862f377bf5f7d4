#pragma once

#include <filesystem>
#include <string>

namespace vorlin {

// Line end of text files written for the user.
#ifdef _WIN32
inline constexpr const char* LINE_END = "\r\n";
#else
inline constexpr const char* LINE_END = "\n";
#endif

// The suffix of `path` in lower case (ASCII), with its dot; "" when none.
std::string lower_suffix(const std::filesystem::path& path);

} // namespace vorlin
