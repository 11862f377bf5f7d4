#pragma once

// EPUB books: the admission guard in front of every route, and the book as
// the routes see it: its archive, its records, its content documents in
// reading order.

#include "archive/admission.h"
#include "archive/zip.h"
#include "archive/zip_records.h"
#include "epub/record.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vorlin::epub {

inline constexpr const char* DAMAGED = "El EPUB está dañado o no es compatible.";
inline constexpr const char* DRM = "No se admiten libros con protección DRM.";

// The algorithms of font obfuscation (IDPF's and Adobe's): not protection.
inline constexpr std::string_view IDPF_OBFUSCATION = "http://www.idpf.org/2008/embedding";
inline constexpr std::string_view ADOBE_OBFUSCATION = "http://ns.adobe.com/pdf/enc#RC";

// The admitted archive (its reader, records and open source) and the book
// in it.
struct Book : AdmittedPackage {
    explicit Book(AdmittedPackage admitted);

    std::string package;              // the package document's entry name
    std::vector<std::string> spine;   // the XHTML content documents, in reading order
    std::vector<std::string> warnings;
    std::optional<Record> record;     // a book of ours: what the conversion that made it kept
    bool fixed_layout = false;        // any page laid out in advance (pre-paginated)
    bool sound_mimetype = false;      // first, stored, no extra field, exact text
};

// Admits the book at `source` (the ZIP layer of every package, admit_archive,
// with the books' sentences: a broken archive, bytes around it, a name that
// is no UTF-8, leaves the folder or repeats are damage; then the unpacked
// size, container, package document, references inside the archive, no
// DRM) and returns it. Throws ConversionError with the
// user's message; nothing of the book is written anywhere. A book whose
// reading order holds SVG pages only is admitted, with no content document.
// A book of ours (one with our record) is admitted within the budgets our
// conversion keeps to: its content documents grew with the emphasis, up to
// MAX_GROWN each and MAX_GROWN_BOOK in all, so that whatever we write we
// can convert again and undo. A result of ours is admitted before it is
// published (Admission::Result): it must carry our record.
enum class Admission { Source, Result };
Book admit_book(const std::filesystem::path& source, Admission admission = Admission::Source);

// Resolves a package document reference (`href`, a relative URL) against
// `folder` (the package document's folder, "" or ending in '/'): percent
// escapes decoded, "." and ".." resolved. Nothing when it has a scheme, a
// query or fragment only, is absolute, or climbs above the archive's root.
std::optional<std::string> resolve_href(std::string_view folder, std::string_view href);

} // namespace vorlin::epub
