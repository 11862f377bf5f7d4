#pragma once

// The journal of a batch (the command line's --informe): one JSON line per
// finished document, appended as it finishes, so that a run that is killed
// leaves whole lines only; and the documents a journal already holds as
// done, for a run that takes up where another stopped (--reanudar).

#include "core/file_descriptor.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace vorlin {

namespace fs = std::filesystem;

// A journal file opened for appending. A line cut short by a kill (the
// file's last bytes after its last line end) is taken off first; every
// line then goes out in one write, so that runs of other processes may
// append to the same file.
class JournalFile {
public:
    explicit JournalFile(const fs::path& path);
    ~JournalFile();
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;

    void append(const nlohmann::ordered_json& line);

private:
    // Takes off the `written` bytes of a line that could not be written
    // whole, after `start` (where the file ended before it).
    void take_back(std::optional<off_t> start, std::size_t written) noexcept;
    // Holds the file against other runs' writes while it is mended or a
    // line goes out.
    class Held;
    Held hold();

    fs::path path_;
    FileDescriptor fd_;
    bool created_ = false; // made by this run
    std::mutex mutex_;
};

// What identifies a document done: its key, its SHA-256 and the options
// it was converted with.
std::string done_key(const std::string& key, const std::string& sha256, const std::string& options);

// The documents that the journal at `path` records as converted (any state
// but a failure); none when there is no such file. Lines that are not ours
// are passed over. A skipped file's line, without a hash, is kept under an
// empty one: it stands for no document.
std::set<std::string> done_in(const fs::path& path);

} // namespace vorlin
