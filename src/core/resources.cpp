#include "core/resources.h"

#include <system_error>

namespace vorlin {

std::filesystem::path own_executable()
{
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

std::filesystem::path resource_dir()
{
    static const std::filesystem::path dir = [] {
        std::error_code ec;
        const std::filesystem::path bin = own_executable().parent_path();
        for (const auto& candidate : {bin.parent_path() / "resources", bin.parent_path() / "share" / "vorlin-reader" / "resources"})
            if (std::filesystem::is_directory(candidate, ec)) return candidate;
        return bin.parent_path() / "resources";
    }();
    return dir;
}

std::filesystem::path resource_path(std::string_view relative) { return resource_dir() / relative; }

} // namespace vorlin
