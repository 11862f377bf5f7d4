#pragma once

// The source's mimetype entry where a copy of ours wrote the one the format
// asks for (first, stored, exact text): its records and data, kept in the
// copy so that taking our change out puts the source's entry back as it was.

#include "archive/xml.h"
#include "archive/zip.h"
#include "archive/zip_records.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorlin {

// Bytes as base64, and base64 back to bytes, strictly: the alphabet,
// padding only at the end, no other byte (ConversionError(damaged)).
std::string base64(std::string_view bytes);
std::string unbase64(std::string_view text, const char* damaged);

// A real mimetype entry holds 20 to 40 bytes of data: an archive with one
// of more than this, records and data, is damaged.
inline constexpr std::size_t MAX_KEPT_MIMETYPE = 16'384;

struct KeptMimetype {
    std::optional<std::size_t> place; // its place among the source's entries; nothing: it had none
    std::string central;              // its central-directory record
    std::string local;                // its local header, data and data descriptor
};

// The source's mimetype entry as `out` (the copy of `archive`, whose records
// are `records`) reads it. Throws ConversionError(damaged) for one too large.
KeptMimetype keep_mimetype(const ZipReader& archive, const ArchiveRecords& records, const RecordCopy& out,
                           const char* damaged);

// The attributes that keep it: place="N" central="…" local="…" with the
// records in base64, each after a space; none when the source had none.
std::string kept_mimetype_attributes(const KeptMimetype& kept);

// The element that keeps it: <mimetype …/> with those attributes.
std::string kept_mimetype_element(const KeptMimetype& kept);

// The same read back from the attributes of `element`, strictly: anything
// we do not write throws ConversionError(damaged).
KeptMimetype read_kept_mimetype(const xmlNode* element, const char* damaged);

} // namespace vorlin
