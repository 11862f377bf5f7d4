#include "service/batch_journal.h"

#include "core/errors.h"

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

// The report at `path` cannot be written (`error`, an errno value): said in
// Spanish, a disk that refused it named as the destination.
[[noreturn]] void report_error(const fs::path& path, int error)
{
    const std::string before = "No se puede escribir el informe " + path.string() + ".";
    const std::system_error failure(error, std::generic_category(), path.string());
    if (refused_by_disk(error)) throw DiskRefusal(error, Disk::Destination, failure.what(), before);
    throw ConversionError(before + " " + user_message(failure), failure.what());
}

} // namespace

JournalFile::JournalFile(const fs::path& path) : path_(path)
{
    // Made here, it goes again when its first line cannot be written.
    fd_ = FileDescriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644));
    created_ = fd_.fd >= 0;
    if (!created_ && errno == EEXIST)
        fd_ = FileDescriptor(::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
    if (fd_.fd < 0) report_error(path, errno);
    // The last line of a run that was killed while writing it, if any.
    struct stat info {};
    if (::fstat(fd_.fd, &info) != 0) report_error(path, errno);
    off_t end = info.st_size;
    char byte = '\n';
    while (end > 0 && ::pread(fd_.fd, &byte, 1, end - 1) == 1 && byte != '\n') --end;
    if (end != info.st_size && ::ftruncate(fd_.fd, end) != 0) report_error(path, errno);
}

JournalFile::~JournalFile() = default;

void JournalFile::append(const nlohmann::ordered_json& line)
{
    const std::string text = line.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    const std::lock_guard lock(mutex_);
    struct stat before {};
    const bool known = ::fstat(fd_.fd, &before) == 0;
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd_.fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            take_back(known ? std::optional<off_t>(before.st_size) : std::nullopt, written);
            report_error(path_, error);
        }
        written += std::size_t(n);
    }
}

void JournalFile::take_back(std::optional<off_t> start, std::size_t written) noexcept
{
    // Only while the file ends with our part line: another run may have
    // appended since.
    struct stat now {};
    if (!start || ::fstat(fd_.fd, &now) != 0 || now.st_size != *start + off_t(written)) return;
    if (written > 0 && ::ftruncate(fd_.fd, *start) != 0) return;
    // A report this run made and never wrote a line into goes with it,
    // while its name still holds it.
    struct stat named {};
    if (created_ && *start == 0 && ::stat(path_.c_str(), &named) == 0 && named.st_dev == now.st_dev &&
        named.st_ino == now.st_ino)
        ::unlink(path_.c_str());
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
