#pragma once

// The ZIP layer of every package format's admission, in one place: what an
// archive must be before any format looks at its parts, and the one handle
// through which an admitted archive is read and copied afterwards.

#include "archive/zip.h"
#include "archive/zip_records.h"
#include "core/file_descriptor.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlin {

// Which of the first refusals speaks when a package has several faults:
// each format keeps the precedence its users have always met.
enum class Precedence {
    // Too many entries, encryption, unpacked size; a repeated name among the
    // other names (OpenDocument, books).
    encryption_first,
    // Too many entries or a repeated name, unpacked size, encryption (Word).
    names_first,
};

// The unpacked budget: the sum of the declared entry sizes, and the
// sentence for a package over it.
struct UnpackedBudget {
    std::uint64_t limit = 0;
    std::string sentence;
};

// A format's rules for the ZIP layer: its sentences and its precedence.
struct PackageRules {
    std::string too_many;  // more than MAX_ENTRIES entries
    std::string duplicate; // two entries of one name, exactly or once NFC and case folded
    std::string encrypted; // an encrypted entry
    std::string damaged;   // broken records, records that are not the entries, a name that is no UTF-8
    std::string outside;   // a name that leaves the folder (escapes_folder)
    // Nothing where the format weighs the unpacked size itself, later
    // (refuse_unpacked), as books do once they know whether they are ours.
    std::optional<UnpackedBudget> unpacked;
    Precedence precedence = Precedence::encryption_first;
};

// An admitted archive: the source opened once, and everything that reads
// it reads that one descriptor (libzip's reader, the records, a copy).
class AdmittedPackage {
public:
    FileDescriptor source;  // for RecordCopy
    ZipReader archive;      // entries in central-directory order
    ArchiveRecords records; // the same entries, as their records stand

protected:
    explicit AdmittedPackage(const std::filesystem::path& path);
    friend AdmittedPackage admit_archive(const std::filesystem::path& source, const PackageRules& rules);
};

// Admits the archive at `source` under `rules`, in this order (Word's
// precedence for the first four: see Precedence): entries at most
// MAX_ENTRIES; no entry encrypted; the unpacked budget; records that point
// nowhere outside the archive or into each other (read_records); records
// that are the entries (same count, names and order); the first record at
// the start of the file; the central directory ending where the end record
// begins (not checked for ZIP64 archives); then each name: UTF-8, inside
// the folder, unique exactly and once NFC and case folded. Throws
// ConversionError with the rules' sentence; damage of the archive
// (ArchiveError) is the rules' damaged sentence. A file that cannot be
// opened throws std::filesystem::filesystem_error.
AdmittedPackage admit_archive(const std::filesystem::path& source, const PackageRules& rules);

// The same checks on an archive opened by the caller: those on the entries
// alone (before any record is read), then those on its records. Damage of
// the archive passes through as ArchiveError from read_records; the
// checks' own refusals are ConversionError with the rules' sentences.
void refuse_entries(const ZipReader& archive, const PackageRules& rules);
void refuse_records(const ZipReader& archive, const ArchiveRecords& records, const PackageRules& rules);

// Throws ConversionError(`sentence`) when the declared sizes of `entries`
// add up to more than `limit` (saturating: declared sizes are outside input).
void refuse_unpacked(const std::vector<ZipEntry>& entries, std::uint64_t limit, const std::string& sentence);

} // namespace vorlin
