#include "odt/transform.h"

#include "archive/damage.h"
#include "core/limits.h"
#include "odt/package.h"
#include "odt/splice.h"

#include <fstream>
#include <optional>
#include <set>

namespace vorlin::odt {
namespace {

// The warning Word documents get for the same paragraphs.
std::string left_alone_warning(std::int64_t count)
{
    return count == 1 ? "Se conservó sin convertir 1 párrafo con campos, revisiones o controles."
                      : "Se conservaron sin convertir " + std::to_string(count) +
                            " párrafos con campos, revisiones o controles.";
}

void refuse_too_many(std::int64_t words)
{
    if (words > std::int64_t(MAX_WORDS)) throw ConversionError("El documento supera el límite de 100.000 palabras con énfasis.");
}

} // namespace

Converted transform_package(const std::filesystem::path& source, const std::filesystem::path& target,
                            const Options& options, const CancelPredicate& cancel, const ProgressCallback& progress)
{
    Package package = admit_package(source);
    return reading_package(DAMAGED, [&] {
        const ZipReader& archive = package.archive;
        const auto& entries = archive.entries();
        const std::string content = archive.read(*archive.find("content.xml"));
        const std::string styles = archive.read(*archive.find("styles.xml"));
        std::set<std::string> taken = style_names(content);
        taken.merge(style_names(styles));
        const std::string style = free_style_name(taken);
        report(progress, 10);

        Converted converted;
        std::int64_t left_alone = 0;
        const auto emphasised = [&](const std::string& xml, Part part) {
            Spliced spliced = splice(xml, part, options, style, cancel);
            converted.words += spliced.words;
            left_alone += spliced.left_alone;
            refuse_too_many(converted.words);
            return std::move(spliced.xml);
        };
        const std::string new_content = emphasised(content, Part::Content);
        report(progress, 60);
        const std::string new_styles = emphasised(styles, Part::Styles);
        report(progress, 70);

        RecordCopy out(source, package.records, target);
        // The media type first and stored, as the format asks, where the
        // source's was not.
        const std::optional<std::size_t> mimetype_place =
            package.sound_mimetype ? std::nullopt : std::optional<std::size_t>(archive.find("mimetype")->index);
        if (mimetype_place) out.add_stored("mimetype", TEXT_TYPE, *mimetype_place);
        std::uint64_t expanded = 0;
        for (std::size_t i = 0; i < package.records.entries.size(); ++i) {
            check_cancel(cancel);
            const std::string& name = package.records.entries[i].name;
            if (mimetype_place && name == "mimetype") continue;
            const std::string* changed = name == "content.xml" ? &new_content
                                       : name == "styles.xml"  ? &new_styles
                                                               : nullptr;
            if (changed && *changed != (name == "content.xml" ? content : styles)) {
                if (changed->size() > MAX_GROWN) throw ConversionError("Una parte XML supera el límite de 64 MB.");
                out.replace(i, *changed);
                expanded += changed->size();
            } else {
                // Read through once, so that its size and checksum are known
                // good before it is copied as it is.
                archive.read(entries.at(i), [](std::string_view) {});
                out.copy(i);
                expanded += entries.at(i).size;
            }
            if (expanded > MAX_EXPANDED + MAX_GROWN || out.written() > MAX_INPUT_BYTES)
                throw ConversionError("El documento con énfasis supera el límite de 32 MB.");
        }
        out.finish();
        std::error_code error;
        if (std::filesystem::file_size(target, error) > MAX_INPUT_BYTES && !error) {
            std::filesystem::remove(target, error);
            throw ConversionError("El documento con énfasis supera el límite de 32 MB.");
        }
        if (left_alone > 0) converted.warnings.push_back(left_alone_warning(left_alone));
        report(progress, 95);
        return converted;
    });
}

Converted transform_flat(const std::filesystem::path& source, const std::filesystem::path& target,
                         const Options& options, const CancelPredicate& cancel)
{
    const std::string bytes = admit_flat_file(source);
    return reading_package(DAMAGED, [&] {
        const std::set<std::string> taken = style_names(bytes);
        const Spliced spliced = splice(bytes, Part::Flat, options, free_style_name(taken), cancel);
        refuse_too_many(spliced.words);
        if (spliced.xml.size() > MAX_INPUT_BYTES)
            throw ConversionError("El documento con énfasis supera el límite de 32 MB.");
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << spliced.xml;
        out.close();
        if (!out) throw std::filesystem::filesystem_error("write", target, std::make_error_code(std::errc::io_error));
        Converted converted;
        converted.words = spliced.words;
        if (spliced.left_alone > 0) converted.warnings.push_back(left_alone_warning(spliced.left_alone));
        return converted;
    });
}

} // namespace vorlin::odt
