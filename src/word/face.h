#pragma once

// Word packages as the service sees them: admitted, emphasised into a new
// file, read as text and previewed. The other package formats offer the
// same (odt/face.h, epub/face.h); Word has no restore, since a Word result
// is a new document and never the source given back.

#include "archive/converted.h"
#include "word/docx.h"

#include "core/emphasis.h"
#include "core/errors.h"
#include "core/limits.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vorlin::docx {

// The admission of the package at `source` (admit_package).
AdmittedPackage admit(const std::filesystem::path& source, Admission admission = Admission::source);

// The emphasis transformation of a Word package: admits `source` and copies
// it entry by entry into the new file `target`, rewriting only the story
// parts, whose runs are split where emphasis falls. Progress runs from 0 to
// 95. The warning counts the paragraphs left alone for fields, revisions or
// content controls. Throws ConversionError with the user's message.
Converted emphasise(const std::filesystem::path& source, const std::filesystem::path& target, const Options& options,
                    const CancelPredicate& cancel = {}, const ProgressCallback& progress = {});

// The text of a Word file this program wrote (the prepared file of the
// other outputs: read as it is, its admission comes after): one line per
// paragraph a reader shows, a page break as a form feed, at most `limit`
// code points. Word reads no headings and no plain stretches.
DocumentText text(const std::filesystem::path& prepared, std::size_t limit = SIZE_MAX,
                  const CancelPredicate& cancel = {});

// The preview's text of a Word document, or of a UTF-8 text file by any
// other suffix: at most PREVIEW_LIMIT code points (read_preview).
std::u32string preview(const std::filesystem::path& source, const CancelPredicate& cancel = {});

} // namespace vorlin::docx
