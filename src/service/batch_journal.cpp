#include "service/batch_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <utility>
#include <system_error>

namespace vorlin {
namespace {

// A report line holds a path, a few warnings and a message: far less.
constexpr std::size_t MAX_LINE = 1 << 20;

std::system_error report_error(const fs::path& path)
{
    return std::system_error(errno, std::generic_category(), "No se puede escribir el informe " + path.string());
}

} // namespace

JournalFile::JournalFile(const fs::path& path)
{
    fd_ = FileDescriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (fd_.fd < 0) throw report_error(path);
    // The last line of a run that was killed while writing it, if any.
    struct stat info {};
    if (::fstat(fd_.fd, &info) != 0) throw report_error(path);
    off_t end = info.st_size;
    char byte = '\n';
    while (end > 0 && ::pread(fd_.fd, &byte, 1, end - 1) == 1 && byte != '\n') --end;
    if (end != info.st_size && ::ftruncate(fd_.fd, end) != 0) throw report_error(path);
}

JournalFile::~JournalFile() = default;

void JournalFile::append(const nlohmann::ordered_json& line)
{
    const std::string text = line.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    const std::lock_guard lock(mutex_);
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd_.fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::system_error(errno, std::generic_category(), "No se puede escribir el informe");
        written += std::size_t(n);
    }

}

std::string done_key(const std::string& key, const std::string& sha256, const std::string& options)
{
    return key + '\n' + sha256 + '\n' + options;
}

std::set<std::string> done_in(const fs::path& path)
{
    std::set<std::string> done;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    bool overlong = false;
    for (std::istreambuf_iterator<char> it(in), end; it != end; ++it) {
        if (*it != '\n') {
            if (line.size() < MAX_LINE)
                line += *it;
            else
                overlong = true;
            continue;
        }
        const std::string taken = std::exchange(line, std::string());
        if (std::exchange(overlong, false)) continue; // no line of ours
        const nlohmann::json record = nlohmann::json::parse(taken, nullptr, false);
        if (!record.is_object() || !record.contains("key") || !record.contains("sha256") ||
            !record.contains("options") || !record.contains("state"))
            continue;
        if (!record["key"].is_string() || !record["sha256"].is_string() || !record["options"].is_string() ||
            record["state"] == "error")
            continue;
        done.insert(done_key(record["key"], record["sha256"], record["options"]));
    }
    return done;
}

} // namespace vorlin
