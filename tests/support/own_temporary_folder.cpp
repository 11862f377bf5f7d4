#include "support/own_temporary_folder.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vorlin::test {

OwnTemporaryFolder::OwnTemporaryFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlin-tests-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
    if (const char* named = std::getenv("TMPDIR")) before_ = named;
    setenv("TMPDIR", path_.c_str(), 1);
}

OwnTemporaryFolder::~OwnTemporaryFolder()
{
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow,
                                     ignored);
    std::filesystem::remove_all(path_, ignored);
    if (before_)
        setenv("TMPDIR", before_->c_str(), 1);
    else
        unsetenv("TMPDIR");
}

} // namespace vorlin::test
