#include "core/work_folder.h"

#include "core/child_process.h"
#include "core/file_descriptor.h"
#include "core/limits.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace vorlin {

namespace {

std::string host_name()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

// This host in a folder's name: eight hex digits of a hash of its name.
std::string host_tag()
{
    std::uint32_t hash = 2166136261u; // FNV-1a
    for (const char c : host_name()) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", hash);
    return hex;
}

// The owner a folder's name gives after its prefix ("<pid>-<host tag>-"
// and six random characters) when it is of this host; nothing otherwise.
std::optional<long> owner_here(std::string_view rest)
{
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 10) return std::nullopt;
    long pid = 0;
    for (const char c : rest.substr(0, dash)) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    const std::string_view after = rest.substr(dash + 1);
    if (after.size() != 8 + 1 + 6 || after.substr(0, 8) != host_tag() || after[8] != '-') return std::nullopt;
    return pid;
}

} // namespace

WorkFolder::WorkFolder(const std::filesystem::path& parent, const std::string& prefix)
{
    // mkdtemp creates the folder with mode 0700. The name says whose it is
    // until its marker does: a process killed in between leaves a folder
    // that a later run still knows for a dead one's.
    std::string pattern =
        (parent / (prefix + std::to_string(long(getpid())) + "-" + host_tag() + "-XXXXXX")).string();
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

namespace {

namespace fs = std::filesystem;

double seconds_since_epoch()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Writes a marker file whole; a failure keeps the system's own error (a
// full disk is told as such) and leaves no part of the file.
void write_marker(const fs::path& file, const std::string& bytes)
{
    if (const int error = write_whole_file(file, bytes))
        throw fs::filesystem_error("write", file, std::error_code(error, std::generic_category()));
}

} // namespace

void mark_owner(const fs::path& folder, const std::string& app)
{
    const nlohmann::ordered_json owner = {
        {"app", app}, {"pid", long(getpid())}, {"created", seconds_since_epoch()}, {"host", host_name()}};
    write_marker(folder / "owner.json", owner.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace));
}

void record_claim(const fs::path& folder, const ClaimRecord& claim)
{
    const nlohmann::ordered_json record = {{"name", claim.name}, {"token", claim.token}};
    // A whole record or the one before it: written aside, then renamed.
    const fs::path draft = folder / "claim.json.new";
    write_marker(draft, record.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::strict));
    fs::rename(draft, folder / "claim.json");
}

bool claim_holds(const fs::path& claim, const std::string& token)
{
    struct stat file {};
    if (::lstat(claim.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || std::uint64_t(file.st_size) != token.size())
        return false;
    std::ifstream in(claim, std::ios::binary);
    std::string held(token.size(), '\0');
    in.read(held.data(), std::streamsize(held.size()));
    return in.gcount() == std::streamsize(held.size()) && held == token;
}

void remove_claim(const fs::path& claim, const std::string& token) noexcept
{
    try {
        if (claim_holds(claim, token)) ::unlink(claim.c_str());
    } catch (...) {
        // It stays; nothing of ours is lost.
    }
}

namespace {

// The bytes of a small marker file of `folder`, or nothing when it is
// missing, linked, too large or not plain ASCII.
std::optional<std::string> small_marker(const fs::path& file)
{
    std::error_code error;
    if (fs::symlink_status(file, error).type() != fs::file_type::regular || fs::file_size(file, error) > MAX_MARKER ||
        error)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string bytes = text.str();
    if (std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; }))
        return std::nullopt;
    return bytes;
}

// Removes the name a dead folder claimed in `root`, when it still holds the
// claim's own token.
void drop_claim(const fs::path& folder, const fs::path& root)
{
    const std::optional<std::string> bytes = small_marker(folder / "claim.json");
    if (!bytes) return;
    const nlohmann::json record = nlohmann::json::parse(*bytes);
    const std::string name = record.at("name").get<std::string>();
    const std::string token = record.at("token").get<std::string>();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos || token.empty()) return;
    remove_claim(root / name, token);
}

} // namespace

void remove_dead_folders(const fs::path& parent, const std::string& prefix, const std::string& app)
{
    std::error_code error;
    const fs::path root = fs::canonical(parent, error);
    if (error) return;
    fs::directory_iterator it(root, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::directory_entry& entry = *it;
        if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
        try {
            if (entry.is_symlink() || !entry.is_directory() || fs::canonical(entry.path()).parent_path() != root)
                continue;
            // Only our own user's folders are ours to judge.
            struct stat folder {};
            if (::lstat(entry.path().c_str(), &folder) != 0 || folder.st_uid != ::geteuid()) continue;
            long pid = 0;
            bool ours = false;
            const std::optional<std::string> bytes = small_marker(entry.path() / "owner.json");
            if (bytes && nlohmann::json::accept(*bytes)) {
                const nlohmann::json owner = nlohmann::json::parse(*bytes);
                if (!owner.at("pid").is_number_integer() || !owner.at("created").is_number()) continue;
                pid = owner.at("pid").get<long>();
                // A marker without a host is older than the field: it was written here.
                if (owner.contains("host") && owner.at("host").get<std::string>() != host_name()) continue;
                ours = owner.at("app").get<std::string>() == app;
            } else if (const std::optional<long> named = owner_here(entry.path().filename().string().substr(prefix.size()))) {
                // No whole marker yet: its owner was killed while making it,
                // or is making it now.
                pid = *named;
                ours = true;
            } else {
                continue;
            }
            if (pid != long(pid_t(pid))) continue; // no process id of this system
            if (ours && pid > 0 && !process_alive(pid)) {
                try {
                    drop_claim(entry.path(), root);
                } catch (...) {
                    // A damaged claim record: the name stays, the folder goes.
                }
                fs::remove_all(entry.path());
            }
        } catch (...) {
            // This entry stays; the others are still examined.
        }
    }
}

} // namespace vorlin
