#pragma once

// What a book of ours carries so that our change can be undone exactly: the
// class of our marks, chosen so that the source holds it nowhere, and the
// source's own mimetype entry where we wrote the one the format asks for,
// and the records and packing of the documents we rewrote (kept_entry.h).
// It is an entry of its own, the archive's last, in META-INF (where the
// format lets a book keep files no reading system reads); every other entry
// keeps its bytes and its record.

#include "archive/kept_entry.h"
#include "archive/kept_mimetype.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlin::epub {

inline constexpr std::string_view RECORD = "META-INF/vorlin-reader.xml";
// A record we write holds a few hundred bytes and the entries it keeps: a
// larger one is no record of ours.
inline constexpr std::uint64_t MAX_RECORD = MAX_KEEPING_RECORD + 65'536;
struct Record {
    std::string mark_class;               // our elements are <b class="mark_class">
    std::optional<KeptMimetype> mimetype; // where ours replaced the source's
    std::optional<SourceFile> source;     // the source file, to tell an exact undo
    std::vector<KeptEntry> entries;       // the source's entries we rewrote, by their names
};

// The record's entry: UTF-8 XML that tells a person what it is for.
std::string write_record(const Record& record);

// The record in `bytes`. Throws ConversionError("El EPUB está dañado…") for
// anything that is not a record we write.
Record read_record(std::string_view bytes);

} // namespace vorlin::epub
