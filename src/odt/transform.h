#pragma once

// A whole OpenDocument text through the emphasis: every entry of the source
// copied into the new file with its record as it was, content.xml and
// styles.xml with our spans and our one style spliced into their bytes, and
// the record that lets us take them out again. A document of ours is
// emphasised anew from the source it came from.

#include "core/emphasis.h"
#include "core/errors.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorlin::odt {

struct Converted {
    std::int64_t words = 0;
    std::vector<std::string> warnings;
};

// Admits the package `source` and writes it with emphasis to the new file
// `target`: the mimetype entry first and stored (written anew where the
// source's is not), every other entry copied with its record, the two
// parts with text replaced where emphasis changed them. Throws
// ConversionError with the user's message; Cancelled when asked to stop.
Converted transform_package(const std::filesystem::path& source, const std::filesystem::path& target,
                            const Options& options, const CancelPredicate& cancel = {},
                            const ProgressCallback& progress = {});

// The same for a flat file: its bytes with emphasis, after admit_flat.
Converted transform_flat(const std::filesystem::path& source, const std::filesystem::path& target,
                         const Options& options, const CancelPredicate& cancel = {});

// A document of ours (its record in content.xml, or in the flat file) back
// to the source's bytes in the new file `target`: every entry as the
// source had it, its mimetype entry in its place. Throws
// ConversionError("Este documento no lleva énfasis de Vorlin Reader que
// quitar.") for a document without our record.
Converted restore_package(const std::filesystem::path& source, const std::filesystem::path& target,
                          const CancelPredicate& cancel = {}, const ProgressCallback& progress = {});
Converted restore_flat(const std::filesystem::path& source, const std::filesystem::path& target,
                       const CancelPredicate& cancel = {});

} // namespace vorlin::odt
