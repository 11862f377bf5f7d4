#include "core/work_folder.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace vorlin {

WorkFolder::WorkFolder(const std::filesystem::path& parent, const std::string& prefix)
{
    // mkdtemp creates the folder with mode 0700.
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::filesystem::filesystem_error("create work folder", parent,
                                                std::error_code(errno, std::generic_category()));
    path_ = pattern;
}

WorkFolder::~WorkFolder()
{
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void WorkFolder::remove()
{
    std::filesystem::remove_all(path_);
    path_.clear();
}

} // namespace vorlin
