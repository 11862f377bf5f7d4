#pragma once

#include <filesystem>
#include <string>

namespace vorlin {

// A private folder (`prefix` + random suffix, owner-only) inside `parent`,
// removed with everything in it when the owner goes away. remove() does it
// early and reports failure; the destructor removes silently.
class WorkFolder {
public:
    explicit WorkFolder(const std::filesystem::path& parent, const std::string& prefix = ".vorlin-");
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const char* name) const { return path_ / name; }

    // Throws std::filesystem::filesystem_error when the folder cannot be removed.
    void remove();

private:
    std::filesystem::path path_;
};

} // namespace vorlin
