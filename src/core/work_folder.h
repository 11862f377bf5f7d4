#pragma once

#include <cstdint>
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

// Writes the owner marker "owner.json" into `folder`: the program `app`, this
// process, this host and the time, so that a later run can tell a folder
// left by a process that died (killed, logged out) from one in use.
void mark_owner(const std::filesystem::path& folder, const std::string& app);

// A name that the work of `folder` claimed in the folder's parent for its
// result: the claim file's name, and the token the claim file holds (the
// work folder's own name), by which its owner tells it from anyone else's
// (inode numbers are not stable on every file system).
struct ClaimRecord {
    std::string name;
    std::string token;
};

// Writes `claim` as the claim of `folder` ("claim.json"), replacing the one
// it had. Written before the claim is made, so that a run killed at any
// moment leaves a claim that a later run can find.
void record_claim(const std::filesystem::path& folder, const ClaimRecord& claim);

// Whether the file `claim` is a claim holding `token`, byte for byte.
bool claim_holds(const std::filesystem::path& claim, const std::string& token);

// Removes the file `claim` when it holds `token`; never fails.
void remove_claim(const std::filesystem::path& claim, const std::string& token) noexcept;

// Removes the folders of `parent` whose names start with `prefix` and whose
// marker names `app` and a process of this host that has ended, and with
// each the name it claimed while that name still holds the very file of its
// claim (a result published under it, or anyone else's claim, stays). Unmarked,
// foreign, living, linked or unreadable folders stay; no failure is reported.
void remove_dead_folders(const std::filesystem::path& parent, const std::string& prefix, const std::string& app);

} // namespace vorlin
