#include "service/batch_journal.h"

#include "core/errors.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
// Spanish, a disk that refused it named as the report's.
[[noreturn]] void report_error(const fs::path& path, int error)
{
    const std::string before = "No se puede escribir el informe " + path.string() + ".";
    const std::system_error failure(error, std::generic_category(), path.string());
    if (refused_by_disk(error)) throw DiskRefusal(error, Disk::Report, failure.what(), before);
    throw ConversionError(before + " " + user_message(failure), failure.what());
}

} // namespace

// Runs of other processes append to the same report: each holds the file
// while it mends its end or writes a line.
class JournalFile::Held {
public:
    explicit Held(int fd) : fd_(fd)
    {
        while (::flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR) {
                fd_ = -1; // a file system without locks: as without other runs
                return;
            }
    }
    ~Held() { release(); }
    Held(Held&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&&) = delete;

    void release() noexcept
    {
        if (fd_ >= 0) ::flock(fd_, LOCK_UN);
        fd_ = -1;
    }

private:
    int fd_;
};

JournalFile::JournalFile(const fs::path& path) : path_(path)
{
    // Made here, it goes again when its first line cannot be written.
    fd_ = FileDescriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644));
    created_ = fd_.fd >= 0;
    // Already there (or a link to where it is to be made).
    if (!created_ && errno == EEXIST)
        fd_ = FileDescriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (fd_.fd < 0) report_error(path, errno);
    const Held held = hold();
    // The last line of a run that was killed while writing it, if any: the
    // bytes after the last line end, when they begin as our lines do and are
    // no longer than one. Anything else is not ours to cut: our lines start
    // on a line of their own after it.
    struct stat info {};
    if (::fstat(fd_.fd, &info) != 0) report_error(path, errno);
    if (info.st_size == 0) return;
    const off_t from = std::max<off_t>(0, info.st_size - off_t(MAX_LINE) - 1);
    std::string tail(std::size_t(info.st_size - from), '\0');
    std::size_t got = 0;
    while (got < tail.size()) {
        const ssize_t n = ::pread(fd_.fd, tail.data() + got, tail.size() - got, from + off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) report_error(path, n < 0 ? errno : EIO);
        got += std::size_t(n);
    }
    if (tail.back() == '\n') return;
    const std::size_t last = tail.rfind('\n');
    const std::size_t begin = last == std::string::npos ? 0 : last + 1;
    const bool whole_line_seen = last != std::string::npos || from == 0;
    if (whole_line_seen && tail.compare(begin, 1, "{") == 0) {
        if (::ftruncate(fd_.fd, from + off_t(begin)) != 0) report_error(path, errno);
    } else {
        const char end_of_line = '\n';
        if (::write(fd_.fd, &end_of_line, 1) != 1) report_error(path, errno);
    }
}

JournalFile::~JournalFile() = default;

void JournalFile::append(const nlohmann::ordered_json& line)
{
    const std::string text = line.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    const std::lock_guard lock(mutex_);
    const Held held = hold();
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
    // Only while the file ends with our part line (held, no run of ours
    // appends meanwhile; a writer that does not hold it may have).
    struct stat now {};
    if (!start || ::fstat(fd_.fd, &now) != 0 || now.st_size != *start + off_t(written)) return;
    if (written > 0 && ::ftruncate(fd_.fd, *start) != 0) return;
    // A report this run made and never wrote a line into goes with it,
    // while its name still holds it (a run that opened it meanwhile opens
    // it again when it next holds it: see hold).
    struct stat named {};
    if (created_ && *start == 0 && ::stat(path_.c_str(), &named) == 0 && named.st_dev == now.st_dev &&
        named.st_ino == now.st_ino)
        ::unlink(path_.c_str());
}

JournalFile::Held JournalFile::hold()
{
    for (int tries = 0;; ++tries) {
        Held held(fd_.fd);
        struct stat info {};
        if (tries == 3 || ::fstat(fd_.fd, &info) != 0 || info.st_nlink > 0) return held;
        // Taken away by the run that made it, its first line refused.
        held.release();
        FileDescriptor again(::open(path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
        if (again.fd < 0) report_error(path_, errno);
        fd_ = std::move(again);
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
