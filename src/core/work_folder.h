#pragma once

#include <filesystem>

namespace vorlin {

// A private folder (".vorlin-" + random suffix, owner-only) inside `parent`,
// removed with everything in it when the owner goes away. remove() does it
// early and reports failure; the destructor removes silently.
class WorkFolder {
public:
    explicit WorkFolder(const std::filesystem::path& parent);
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
