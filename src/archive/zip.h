#pragma once

#include "archive/damage.h"
#include "core/file_descriptor.h"

#include <cstdint>
#include <ctime>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace vorlin {

// A ZIP archive that cannot be read: damaged structure, data that disagrees
// with its declared size or checksum, an encrypted or unsupported entry.
// Callers translate it into their own user message (reading_package).
class ArchiveError : public PackageDamage {
public:
    using PackageDamage::PackageDamage;
};

// The entry a relative reference from `folder` ("" or ending in '/') names
// (from the root when it starts with '/'): percent escapes decoded, "." and
// ".." segments resolved. Nothing when it climbs above the archive's root or
// names no entry at all.
std::optional<std::string> entry_name(std::string_view folder, std::string_view reference);

struct ZipEntry {
    std::string name;        // as stored, byte for byte
    std::uint64_t size = 0;  // uncompressed size declared in the central directory
    bool encrypted = false;  // bit 0 of the general-purpose flags
    std::uint64_t index = 0; // position in the central directory
};

// What the central directory (and local header) says of an entry, apart from
// sizes, checksum and flags, which follow from the data.
struct ExtraField {
    std::uint16_t id = 0;
    std::string data;
    bool central = true; // false: the local header's copy
};

struct EntryRecord {
    std::string name;
    std::time_t mtime = 0;
    std::int32_t method = 8; // deflate
    std::vector<ExtraField> extra;
    std::string comment;
    std::uint8_t opsys = 0;
    std::uint32_t attributes = 0; // external file attributes
};

struct ZipCloser {
    void operator()(zip* archive) const;
};

// An archive opened read-only. Entries are listed in central-directory order;
// duplicate names are kept so that callers can refuse them.
class ZipReader {
public:
    // Throws std::filesystem::filesystem_error when the file cannot be opened
    // and ArchiveError when it is not a readable ZIP archive.
    explicit ZipReader(const std::filesystem::path& path);
    // The archive open at `source` (a copy of the descriptor is libzip's),
    // which is the file at `path`.
    ZipReader(const FileDescriptor& source, const std::filesystem::path& path);

    const std::vector<ZipEntry>& entries() const { return entries_; }
    // The first entry of that exact name, or null.
    const ZipEntry* find(std::string_view name) const;

    // Streams the entry's data to `sink` in chunks. Never yields more bytes than
    // the declared size; fails with ArchiveError when the data is shorter or
    // longer than declared or its checksum does not match.
    void read(const ZipEntry& entry, const std::function<void(std::string_view)>& sink) const;
    std::string read(const ZipEntry& entry) const;

    EntryRecord record(const ZipEntry& entry) const;

    const std::filesystem::path& path() const { return path_; }

private:
    void list_entries();

    std::filesystem::path path_;
    std::unique_ptr<zip, ZipCloser> archive_;
    std::vector<ZipEntry> entries_;
};

// Writes a new archive at a path where nothing exists yet. Entries are
// written at close(); an archive destroyed without close() is discarded.
class ZipWriter {
public:
    explicit ZipWriter(const std::filesystem::path& path);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    void add(std::string_view name, std::string data);

    // Adds an entry with `record` whose data is made only while the archive
    // is written, one entry at a time, so that no more than one entry's data
    // is held: `produce` runs when the writer reaches the entry, `done` after
    // its data went out. An exception from either ends close() with it.
    void add(const EntryRecord& record, std::function<std::string()> produce, std::function<void()> done = {});

    void close();

    struct LazyEntry; // the state of one lazily produced entry

private:
    std::filesystem::path path_;
    zip* archive_ = nullptr;
    std::deque<std::string> buffers_; // kept alive until close()
    std::vector<std::unique_ptr<LazyEntry>> lazy_; // stable addresses for libzip
    std::exception_ptr failure_;
};

} // namespace vorlin
