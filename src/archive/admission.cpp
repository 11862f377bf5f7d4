#include "archive/admission.h"

#include "archive/entry_names.h"
#include "core/errors.h"
#include "core/limits.h"
#include "core/utf8.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <unordered_set>

namespace vorlin {
namespace {

[[noreturn]] void refuse(const std::string& sentence) { throw ConversionError(sentence); }

void refuse_exact_duplicates(const std::vector<ZipEntry>& entries, const std::string& sentence)
{
    std::unordered_set<std::string_view> names;
    names.reserve(entries.size());
    for (const ZipEntry& entry : entries)
        if (!names.insert(entry.name).second) refuse(sentence);
}

void refuse_encryption(const std::vector<ZipEntry>& entries, const std::string& sentence)
{
    if (std::any_of(entries.begin(), entries.end(), [](const ZipEntry& e) { return e.encrypted; })) refuse(sentence);
}

FileDescriptor open_source(const std::filesystem::path& path)
{
    FileDescriptor file = open_file(path, FileAccess::Read);
    if (file.fd < 0) throw std::filesystem::filesystem_error("open", path, std::error_code(errno, std::generic_category()));
    return file;
}

} // namespace

AdmittedPackage::AdmittedPackage(const std::filesystem::path& path) : source(open_source(path)), archive(source, path)
{
}

void refuse_unpacked(const std::vector<ZipEntry>& entries, std::uint64_t limit, const std::string& sentence)
{
    std::uint64_t total = 0;
    for (const ZipEntry& entry : entries) {
        total = entry.size > limit - std::min(total, limit) ? limit + 1 : total + entry.size;
        if (total > limit) refuse(sentence);
    }
}

void refuse_entries(const ZipReader& archive, const PackageRules& rules)
{
    const auto& entries = archive.entries();
    if (entries.size() > MAX_ENTRIES) refuse(rules.too_many);
    if (rules.precedence == Precedence::names_first) {
        refuse_exact_duplicates(entries, rules.duplicate);
        if (rules.unpacked) refuse_unpacked(entries, rules.unpacked->limit, rules.unpacked->sentence);
        refuse_encryption(entries, rules.encrypted);
    } else {
        refuse_encryption(entries, rules.encrypted);
        if (rules.unpacked) refuse_unpacked(entries, rules.unpacked->limit, rules.unpacked->sentence);
    }
}

void refuse_records(const ZipReader& archive, const ArchiveRecords& records, const PackageRules& rules)
{
    const auto& entries = archive.entries();
    // Both readings of the central directory must be one: the records a
    // copy takes are the entries the format checked.
    if (records.entries.size() != entries.size()) refuse(rules.damaged);
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (records.entries[i].name != entries[i].name || entries[i].index != i) refuse(rules.damaged);
    // The first record starts the file and the central directory ends where
    // the end record begins: bytes before the archive (another archive,
    // which some readers would take for the package) or between the
    // directory and its end record are no part of a package.
    std::uint64_t first_offset = UINT64_MAX;
    for (const CentralRecord& record : records.entries) first_offset = std::min(first_offset, record.local_offset);
    if (!records.entries.empty() && first_offset != 0) refuse(rules.damaged);
    if (!records.zip64 && records.directory_end != records.end_record) refuse(rules.damaged);
    // Names: UTF-8, inside the folder, unique even where case and
    // normalisation do not count (two such entries unpack to one file).
    std::set<std::string> names, folded;
    for (const ZipEntry& entry : entries) {
        if (!decode_utf8(entry.name)) refuse(rules.damaged);
        if (escapes_folder(entry.name)) refuse(rules.outside);
        if (!names.insert(entry.name).second || !folded.insert(folded_name(entry.name)).second)
            refuse(rules.duplicate);
    }
}

AdmittedPackage admit_archive(const std::filesystem::path& source, const PackageRules& rules)
{
    return reading_package(rules.damaged.c_str(), [&] {
        AdmittedPackage package(source);
        refuse_entries(package.archive, rules);
        // The records themselves, before any entry is read: records that
        // point into each other (the shape of overlapping-entry bombs) or
        // outside the archive are damage.
        package.records = read_records(package.source);
        refuse_records(package.archive, package.records, rules);
        return package;
    });
}

} // namespace vorlin
