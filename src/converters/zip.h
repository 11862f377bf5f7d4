#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace vorlin {

// A ZIP archive that cannot be read: damaged structure, data that disagrees
// with its declared size or checksum, an encrypted or unsupported entry.
// Callers translate it into their own user message.
class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ZipEntry {
    std::string name;        // as stored, byte for byte
    std::uint64_t size = 0;  // uncompressed size declared in the central directory
    bool encrypted = false;  // bit 0 of the general-purpose flags
    std::uint64_t index = 0; // position in the central directory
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

    const std::vector<ZipEntry>& entries() const { return entries_; }
    // The first entry of that exact name, or null.
    const ZipEntry* find(std::string_view name) const;

    // Streams the entry's data to `sink` in chunks. Never yields more bytes than
    // the declared size; fails with ArchiveError when the data is shorter or
    // longer than declared or its checksum does not match.
    void read(const ZipEntry& entry, const std::function<void(std::string_view)>& sink) const;
    std::string read(const ZipEntry& entry) const;

private:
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
    void close();

private:
    std::filesystem::path path_;
    zip* archive_ = nullptr;
    std::deque<std::string> buffers_; // kept alive until close()
};

} // namespace vorlin
