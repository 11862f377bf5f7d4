#pragma once

// An entry whose data a copy of ours rewrites, kept so that taking our
// change out writes it back as the source had it: its local header, data
// descriptor and central record as they stood, and how its data was
// packed. Deflate gives the same bytes for the same input and settings, so
// where one zlib setting reproduces the source's packed bytes the setting
// is kept; where none does, the packed bytes themselves are (within a
// bound). And the size and checksum of the whole source, so that undo can
// tell whether the file it wrote is the source byte for byte.

#include "archive/zip_records.h"
#include "core/file_descriptor.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlin {

// Parts larger than this are not searched for their deflate settings.
inline constexpr std::size_t MAX_SEARCHED_PART = 16 << 20;
// Input deflated while searching, all tries of all entries of one file
// together.
inline constexpr std::uint64_t MAX_SEARCH_WORK = 64 << 20;
// Packed bytes kept where no setting reproduces them, all entries of one
// file together (each costs a third more in base64).
inline constexpr std::size_t MAX_KEPT_PACKED = 4 << 20;
// Local header, central record and descriptor of one entry at most.
inline constexpr std::size_t MAX_KEPT_RECORDS = 16'384;
// A record that keeps entries holds at most this (the packed bytes in
// base64 and the records of a few entries).
inline constexpr std::size_t MAX_KEEPING_RECORD = MAX_KEPT_PACKED / 3 * 4 + 1'048'576;
// What a record spends on each kept entry besides its text (the element or
// attribute around it).
inline constexpr std::size_t KEPT_ENTRY_MARKUP = 64;

// Undo's warning where the file it wrote is not the source byte for byte
// (packing no setting reproduced past the bound, bytes between records, an
// older record that kept nothing): the content of every part still is.
inline constexpr const char* NOT_BYTE_EXACT =
    "El contenido de cada parte es el original, pero el archivo no es idéntico byte a byte al original.";

// The source file as a whole.
struct SourceFile {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool operator==(const SourceFile&) const = default;
};

SourceFile source_file(const FileDescriptor& file);
SourceFile source_file(const std::filesystem::path& path);

struct KeptEntry {
    enum class Packing { Stored, Zlib, Kept };
    std::string central;    // its central-directory record
    std::string local;      // its local header: fixed part, name, extra field
    std::string descriptor; // its data descriptor, empty for none
    Packing packing = Packing::Stored;
    // Zlib: the settings (raw deflate, window bits 15) and the checksum of
    // the packed bytes they give.
    int level = 0, memory_level = 0, strategy = 0;
    std::uint32_t packed_crc = 0;
    std::string packed; // Kept: the packed bytes

    std::string name() const;
};

// What keeping the entries of one file has spent and learnt. One writer
// packs all its entries alike: the setting that reproduced one is tried
// first for the next, and after an entry that no setting reproduced only
// the likeliest few are tried.
struct Keeping {
    std::size_t packed = 0;   // packed bytes kept
    std::uint64_t work = 0;   // input deflated by the search
    int level = 0, memory_level = 0, strategy = 0; // the setting found before; level 0: none
    bool missed = false;      // an entry no setting reproduced
    std::size_t text = 0;     // the kept entries as the record writes them
};

// Entry `index` of the archive `out` copies, whose data is `data`, kept:
// nothing where `data` is not what its records hold, where its records are
// too large or ZIP64, or where its packed bytes are not reproduced and
// would not fit in MAX_KEPT_PACKED with those `keeping` holds already.
std::optional<KeptEntry> keep_entry(const ArchiveRecords& records, const RecordCopy& out, std::size_t index,
                                    std::string_view data, Keeping& keeping);

// The kept entry as one line of text (base64 and numbers, no '<', '&',
// '"' or "--"), and read back strictly: anything we do not write throws
// ConversionError(damaged).
std::string kept_entry_text(const KeptEntry& kept);
KeptEntry read_kept_entry(std::string_view text, const char* damaged);

// The same for the source file: "SIZE CRC".
std::string source_file_text(const SourceFile& file);
SourceFile read_source_file(std::string_view text, const char* damaged);

// Writes the entry `kept` keeps with `data`, the part as it was: its
// records and packed bytes as the source had them. Throws
// ConversionError(damaged), writing nothing, where `data` is not what those
// records hold (a document of ours changed since), where the kept records
// disagree with each other or name another entry than `name`, or where the
// kept packing does not give back the source's packed bytes.
void put_back(RecordCopy& out, const KeptEntry& kept, std::string_view name, std::string_view data,
              const char* damaged);

} // namespace vorlin
