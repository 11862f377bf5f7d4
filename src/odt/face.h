#pragma once

// OpenDocument texts as the service sees them: admitted, emphasised into a
// new file, given back as they were before our emphasis, read as text and
// previewed. Each takes the zipped package (.odt) or, by its .fodt suffix,
// the flat XML file. The other package formats offer the same (word/face.h,
// epub/face.h).
//
// A document is emphasised with every entry of the source copied into the
// new file with its record as it was, content.xml and styles.xml with our
// spans and our one style spliced into their bytes, and the record that lets
// us take them out again. A document of ours is emphasised anew from the
// source it came from.

#include "archive/converted.h"
#include "odt/package.h"

#include "core/emphasis.h"
#include "core/errors.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <variant>

namespace vorlin::odt {

// A document's text read for the other formats; the Word step's word limit
// refuses long documents well before it.
inline constexpr std::size_t MAX_TEXT = 16'777'216;

// The admission of `source`: the package's (admit_package), or the flat
// file's, which gives its bytes (admit_flat_file).
using Admitted = std::variant<Package, std::string>;
Admitted admit(const std::filesystem::path& source);

// Admits `source` and writes it with emphasis to the new file `target`.
// A package: the mimetype entry first and stored (written anew where the
// source's is not), every other entry copied with its record, the two parts
// with text replaced where emphasis changed them; progress 10 to 95. A flat
// file: its bytes with emphasis (no progress). The warning counts the
// paragraphs left alone for fields, revisions or controls. Throws
// ConversionError with the user's message; Cancelled when asked to stop.
Converted emphasise(const std::filesystem::path& source, const std::filesystem::path& target, const Options& options,
                    const CancelPredicate& cancel = {}, const ProgressCallback& progress = {});

// A document of ours (its record in content.xml, or in the flat file) back
// to the source's bytes in the new file `target`: every entry as the source
// had it, its mimetype entry in its place. Throws ConversionError("Este
// documento no lleva énfasis de Vorlin Reader que quitar.") for a document
// without our record.
Converted restore(const std::filesystem::path& source, const std::filesystem::path& target,
                  const CancelPredicate& cancel = {}, const ProgressCallback& progress = {});

// Admits `source` and reads its text body's paragraphs in reading order,
// one line each with its heading level: white space collapsed as the format
// asks (runs of spaces, tabs and line ends are one space, none at a
// paragraph's ends), at most `limit` code points. No plain stretches.
// Throws ConversionError with the user's message.
DocumentText text(const std::filesystem::path& source, std::size_t limit = MAX_TEXT,
                  const CancelPredicate& cancel = {});

// The preview's text: the first PREVIEW_LIMIT code points of text().
std::u32string preview(const std::filesystem::path& source, const CancelPredicate& cancel = {});

} // namespace vorlin::odt
