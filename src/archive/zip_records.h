#pragma once

// The records of a ZIP archive as they stand in its bytes, and a writer that
// copies an archive entry by entry with those records unchanged: untouched
// entries byte for byte (local header, data, data descriptor), rewritten
// entries with the source's version needed, flags, times, extra fields and
// comment around their new data. No ZIP64 field or end record appears
// unless the source had it. Word opens such a copy as it opened the source.

#include "archive/zip.h"
#include "core/file_descriptor.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vorlin {

// One central-directory record, its fields as stored and its raw bytes.
struct CentralRecord {
    std::uint16_t needed = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0; // ZIP64 values where the field says so
    std::uint64_t size = 0;
    std::uint64_t local_offset = 0;
    std::string name;
    std::string raw; // the whole record: fixed part, name, extra field, comment
    // Where the data of the entry lies, from its local header.
    std::uint64_t data_offset = 0;
    std::uint64_t end = 0; // past the data and its descriptor, if any
};

struct ArchiveRecords {
    std::vector<CentralRecord> entries; // in central-directory order
    std::string comment;                 // the archive comment
    bool zip64 = false;                  // the source has ZIP64 end records
    // Where the central directory ends (its offset plus its size) and where
    // the end record (the ZIP64 one, in a ZIP64 archive) begins: one place
    // in an archive that nothing follows or precedes.
    std::uint64_t directory_end = 0;
    std::uint64_t end_record = 0;
    // The end records as they stand (the end record without its comment;
    // the ZIP64 end record, extensible data included, and its locator), so
    // that a copy writes them as the source did: its versions, its disk
    // numbers, and the fields it marked as ZIP64 though they fitted.
    std::string end_raw, zip64_end_raw, zip64_locator_raw;
};

// Reads the end records, the central directory and every local header of
// the archive at `path` without inflating anything. Throws ArchiveError
// for records that point outside the archive or into each other (the shape
// of overlapping-entry bombs), and for truncated or inconsistent records.
ArchiveRecords read_records(const std::filesystem::path& path);
// The same of the archive open at `source`.
ArchiveRecords read_records(const FileDescriptor& source);

// Writes a new archive (created exclusively at `target`) from the entries of
// `source`, whose records are `records`, in order.
class RecordCopy {
public:
    RecordCopy(const std::filesystem::path& source, const ArchiveRecords& records,
               const std::filesystem::path& target);
    // Of the archive open at `source` (an admitted package's): the copy
    // reads that open file, never the path again.
    RecordCopy(const FileDescriptor& source, const ArchiveRecords& records, const std::filesystem::path& target);
    ~RecordCopy();
    RecordCopy(const RecordCopy&) = delete;
    RecordCopy& operator=(const RecordCopy&) = delete;

    // Entry `index` byte for byte.
    void copy(std::size_t index);
    // Entry `index` with new data, deflated when the source entry was
    // compressed and stored otherwise; its records as the source's.
    void replace(std::size_t index, std::string_view data);

    // The same in two steps, so that the compression (which touches nothing
    // of the copy) can run on another thread while the copy goes on.
    struct Packed {
        std::string stored;   // the data as it goes into the archive
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        bool deflated = false;
    };
    static Packed pack(std::string_view data, bool deflate);
    bool compressed(std::size_t index) const { return records_.entries.at(index).method != 0; }
    void replace(std::size_t index, const Packed& packed);
    // A new entry `name` holding `data` stored (not compressed), with no
    // extra field, dated as the source's entry `dated` (or 1980 without one).
    void add_stored(std::string_view name, std::string_view data, std::optional<std::size_t> dated = std::nullopt);
    // Entry `index` as it stands in the source: its local header, data and
    // data descriptor, for an archive of another time to take back whole.
    std::string original(std::size_t index) const;
    // An entry of another archive byte for byte: `local` as original() gave
    // it, `central` its central-directory record (its offset is set here).
    // Both must name the entry `name`: records kept elsewhere are outside
    // input, and must not bring in another name. Throws ArchiveError when
    // they are no records of that one entry.
    void copy_original(std::string_view name, std::string_view local, std::string central);
    // Writes the central directory and end records and closes the file.
    void finish();
    // Bytes written so far.
    std::uint64_t written() const { return offset_; }

private:
    void write(std::string_view bytes);

    const ArchiveRecords& records_;
    FileDescriptor source_;
    FileDescriptor target_;
    std::filesystem::path target_path_;
    std::uint64_t offset_ = 0;
    std::vector<std::string> central_; // the records to write, in order
    bool finished_ = false;
};

// RecordCopy::pack of data that is handed over in chunks as it is made: a
// thread of its own deflates each chunk while the next is written (the
// checksum is taken as each is handed over). Deflate's output does not depend on how its input is
// cut, so the result is byte for byte what pack() makes of the whole.
class PackStream {
public:
    explicit PackStream(bool deflate);
    // Stops the thread; what it had not compressed is dropped.
    ~PackStream();
    PackStream(const PackStream&) = delete;
    PackStream& operator=(const PackStream&) = delete;

    // An empty buffer for the next chunk: one handed back, when there is one.
    std::string buffer();
    // Hands `chunk` over, waiting while too many are still to compress.
    void feed(std::string chunk);
    // Everything handed over: waits for the rest of the compression and
    // gives its result. Throws what the compression threw.
    RecordCopy::Packed finish();
    // Bytes handed over so far.
    std::uint64_t fed() const { return fed_; }

private:
    void run();

    bool deflate_;
    std::uint64_t fed_ = 0;
    std::uint32_t crc_ = 0; // of what was handed over
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> pending_; // handed over, not yet compressed
    std::vector<std::string> spare_;  // compressed, for buffer() to give back
    bool closing_ = false;            // nothing more comes
    bool stopping_ = false;           // the result is no longer wanted
    bool done_ = false;
    std::exception_ptr failure_;
    RecordCopy::Packed packed_;
    std::thread worker_;
};

} // namespace vorlin
