#pragma once

#include <filesystem>
#include <string_view>

namespace vorlin {

// The running program's own executable.
std::filesystem::path own_executable();

// The program's resource folder, found from the running executable's own
// location (never the current directory): `<bin>/../resources` in the build
// tree, `<prefix>/share/vorlin-reader/resources` once installed.
std::filesystem::path resource_dir();

// A file of the resource folder, e.g. resource_path("icon.svg").
std::filesystem::path resource_path(std::string_view relative);

} // namespace vorlin
