#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorlin::test {

// A fresh folder for one test, removed with its contents afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // Writes `bytes` to `name` inside the folder and returns its path.
    std::filesystem::path write(std::string_view name, std::string_view bytes) const;
    // Names of the entries of the folder, sorted.
    std::vector<std::string> listing() const;

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

// The corpus of real documents beside the checkout, or empty when absent.
std::filesystem::path corpus_dir();

} // namespace vorlin::test
