/*
 * Gives a test a folder of its own under the system's temporary directory and reads files back as
 * bytes. The folder exists from construction to destruction, so paths taken from the object are of
 * use just as long as it lives.
 */
#include "support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorlin::test {

TempDir::TempDir()
{
    // mkdtemp replaces the six X in place, so it needs a writable string, which then holds the
    // real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlin-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // A destructor must not throw, so errors go here. The owner's rights are put back first, as a
    // test may have removed them and a folder without write permission keeps its entries.
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(std::string_view name, std::string_view bytes) const
{
    // The name may contain folders, as in "a/b.txt", which are made as needed; an existing file is
    // replaced.
    const auto path = path_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::vector<std::string> TempDir::listing() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_file(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::filesystem::path corpus_dir()
{
    // The environment variable wins over the built-in default, even when it names no folder; the
    // result is then empty.
    const char* configured = std::getenv("VORLIN_CORPUS");
    std::filesystem::path dir = configured ? configured : VORLIN_DEFAULT_CORPUS;
    return std::filesystem::is_directory(dir) ? dir : std::filesystem::path();
}

} // namespace vorlin::test
