#pragma once

// What a document of ours carries so that our change can be undone exactly:
// the name of our style, how it went into each part, and the source's own
// mimetype entry where we wrote the one the format asks for, and the
// records and packing of the entries we rewrote (kept_entry.h). It is a
// comment right after our style in content.xml (or the flat file): the
// office program refuses a package with entries its manifest does not
// list, and the manifest is the source's, copied as it was.

#include "archive/kept_entry.h"
#include "archive/kept_mimetype.h"
#include "odt/ours.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorlin::odt {

struct Record {
    std::string style;                            // our spans and style name it
    Placement content = Placement::None;          // content.xml, or the flat file
    Placement styles = Placement::None;           // styles.xml
    std::optional<KeptMimetype> mimetype;         // where ours replaced the source's
    std::optional<SourceFile> source;             // the source file, to tell an exact undo
    std::optional<KeptEntry> kept_content;        // the source's content.xml entry
    std::optional<KeptEntry> kept_styles;         // its styles.xml entry, where ours rewrote it
};

// The record as the comment we write, which tells a person what it is for.
std::string record_comment(const Record& record);

struct FoundRecord {
    Record record;
    std::size_t begin = 0, end = 0; // the comment's bytes in the part
};

// The record in the part `xml`, or nothing when it holds none. Throws
// ConversionError(DAMAGED) for a comment of ours that is not as we write it.
std::optional<FoundRecord> find_record(std::string_view xml);

} // namespace vorlin::odt
