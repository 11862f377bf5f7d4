#include "core/work_folder.h"

#include "core/child_process.h"
#include "core/limits.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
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

namespace {

namespace fs = std::filesystem;

double seconds_since_epoch()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string host_name()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

} // namespace

void mark_owner(const fs::path& folder, const std::string& app)
{
    const nlohmann::ordered_json owner = {
        {"app", app}, {"pid", long(getpid())}, {"created", seconds_since_epoch()}, {"host", host_name()}};
    std::ofstream out(folder / "owner.json", std::ios::binary | std::ios::trunc);
    out << owner.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
    out.close();
    if (!out) throw fs::filesystem_error("write", folder / "owner.json", std::error_code(EIO, std::generic_category()));
}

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
            if (entry.is_symlink() || fs::canonical(entry.path()).parent_path() != root) continue;
            const fs::path marker = entry.path() / "owner.json";
            if (fs::symlink_status(marker).type() != fs::file_type::regular || fs::file_size(marker) > MAX_MARKER)
                continue;
            std::ifstream in(marker, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            const std::string bytes = text.str();
            if (std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; }))
                continue;
            const nlohmann::json owner = nlohmann::json::parse(bytes);
            if (!owner.at("pid").is_number_integer() || !owner.at("created").is_number()) continue;
            const long pid = owner.at("pid").get<long>();
            if (pid != long(pid_t(pid))) continue; // no process id of this system
            // A marker without a host is older than the field: it was written here.
            if (owner.contains("host") && owner.at("host").get<std::string>() != host_name()) continue;
            if (owner.at("app").get<std::string>() == app && pid > 0 && !process_alive(pid))
                fs::remove_all(entry.path());
        } catch (...) {
            // This entry stays; the others are still examined.
        }
    }
}

} // namespace vorlin
