#include "odt/face.h"

#include "archive/damage.h"
#include "core/limits.h"
#include "core/paths.h"
#include "odt/package.h"
#include "odt/record.h"
#include "odt/restore.h"
#include "odt/splice.h"

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <set>
#include <string_view>

namespace vorlin::odt {
namespace {

constexpr const char* NOT_OURS = "Este documento no lleva énfasis de Vorlin Reader que quitar.";
constexpr const char* GROWN = "El documento con énfasis supera el límite de 32 MB.";
// A part that would grow past what a document of ours may hold, and so
// could neither be undone nor converted again: never written.
constexpr const char* GROWN_PART = "El resultado superaría el límite de 32 MB de una parte XML. Divide el documento.";
constexpr const char* GROWN_PACKAGE =
    "El resultado superaría el límite de 128 MB del documento descomprimido. Divide el documento.";

// The warning Word documents get for the same paragraphs.
std::string left_alone_warning(std::int64_t count)
{
    return count == 1 ? "Se conservó sin convertir 1 párrafo con campos, revisiones o controles."
                      : "Se conservaron sin convertir " + std::to_string(count) +
                            " párrafos con campos, revisiones o controles.";
}

// The two parts of a package as the source had them: a document of ours
// comes back as it was before our emphasis, with its record.
struct Parts {
    std::string content, styles;
    std::optional<Record> record;
};

Parts source_parts(std::string content, std::string styles, const CancelPredicate& cancel)
{
    Parts parts;
    const std::optional<FoundRecord> found = find_record(content);
    if (!found) {
        parts.content = std::move(content);
        parts.styles = std::move(styles);
        return parts;
    }
    const Record& record = found->record;
    parts.content = restore_part(content, Part::Content, record.style, record.content,
                                 std::pair(found->begin, found->end), cancel);
    parts.styles = restore_part(styles, Part::Styles, record.style, record.styles, std::nullopt, cancel);
    parts.record = record;
    return parts;
}

// The name of our style in a document whose parts are `xmls`: one that
// none declares. Parts as admitted (parsed whole, with no DTD, so that an
// attribute's value differs from its bytes only by references) can declare
// none of the names free_style_name tries where their bytes hold neither
// its first name nor a character reference; other parts are read for the
// names they declare.
std::string free_style_name_in(std::initializer_list<std::string_view> xmls, bool admitted)
{
    const std::string first = free_style_name({});
    const auto may_declare = [&](std::string_view xml) {
        return xml.find(first) != std::string_view::npos || xml.find("&#") != std::string_view::npos;
    };
    if (admitted && std::none_of(xmls.begin(), xmls.end(), may_declare)) return first;
    std::set<std::string> taken;
    for (const std::string_view xml : xmls) taken.merge(style_names(xml));
    return free_style_name(taken);
}

// The two text parts as one package holds them.
struct PartBytes {
    const std::string& content;
    const std::string& styles;
};

// Entry `i` (named `name`) of `archive` into `out`: a text part with the
// bytes of `now` where they differ from `before`, any other entry copied as
// it is, read through once first so that its size and checksum are known
// good. Returns the size of the data it holds.
std::uint64_t put_entry(const ZipReader& archive, RecordCopy& out, std::size_t i, const std::string& name,
                        PartBytes before, PartBytes now)
{
    const bool content = name == "content.xml";
    if ((content || name == "styles.xml") && (content ? now.content : now.styles) != (content ? before.content : before.styles)) {
        const std::string& data = content ? now.content : now.styles;
        if (data.size() > MAX_GROWN_OFFICE) throw ConversionError(GROWN_PART);
        out.replace(i, data);
        return data.size();
    }
    const ZipEntry& entry = archive.entries().at(i);
    archive.read(entry, [](std::string_view) {});
    out.copy(i);
    return entry.size;
}

void write_file(const std::filesystem::path& target, std::string_view bytes)
{
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    if (!out) throw std::filesystem::filesystem_error("write", target, std::make_error_code(std::errc::io_error));
}

// The package through the emphasis (see emphasise in face.h).
Converted emphasise_package(const std::filesystem::path& source, const std::filesystem::path& target,
                            const Options& options, const CancelPredicate& cancel, const ProgressCallback& progress)
{
    Package package = admit_package(source);
    return reading_package(DAMAGED, [&] {
        const ZipReader& archive = package.archive;
        const std::string content = std::move(package.content);
        const std::string styles = std::move(package.styles);
        // A document of ours is emphasised again from what it was before.
        const Parts parts = source_parts(content, styles, cancel);
        Record record;
        record.style = free_style_name_in({parts.content, parts.styles}, !parts.record);
        report(progress, 10);

        Converted converted;
        std::int64_t left_alone = 0;
        const auto emphasised = [&](const std::string& xml, Part part, bool keep_style) {
            Spliced spliced = splice(xml, part, options, record.style, cancel, keep_style);
            converted.words += spliced.words;
            left_alone += spliced.left_alone;
            return spliced;
        };
        const Spliced new_styles = emphasised(parts.styles, Part::Styles, false);
        record.styles = new_styles.placement;
        report(progress, 40);
        // The record goes with our style in content.xml, always: a document
        // whose paragraphs were all left alone is ours to give back too. Its
        // content always changes, so the copy is made before it, and the new
        // content.xml is compressed as it is made.
        RecordCopy out(package.source, package.records, target);
        // The media type first and stored, as the format asks, where the
        // source's was not; the source's kept in the record.
        const bool rewrite_mimetype = !package.sound_mimetype;
        if (parts.record) record.mimetype = parts.record->mimetype;
        else if (rewrite_mimetype) record.mimetype = keep_mimetype(archive, package.records, out, DAMAGED);
        // The entries rewritten here, kept for undo to write back as they
        // were; a document of ours keeps those of its source.
        Keeping keeping;
        if (parts.record) {
            record.source = parts.record->source;
            record.kept_content = parts.record->kept_content;
            record.kept_styles = parts.record->kept_styles;
        } else {
            record.source = source_file(package.source);
            record.kept_content =
                keep_entry(package.records, out, archive.find("content.xml")->index, parts.content, keeping);
        }
        if (!record.kept_styles && new_styles.xml != styles)
            if (const ZipEntry* entry = archive.find("styles.xml"))
                record.kept_styles = keep_entry(package.records, out, entry->index, parts.styles, keeping);

        const ZipEntry& content_entry = *archive.find("content.xml");
        PackStream packing(out.compressed(content_entry.index));
        SpliceSink sink{packing,
                        [&](Placement placement) {
                            record.content = placement;
                            return record_comment(record);
                        },
                        content};
        SplicedInto new_content = splice_into(parts.content, options, record.style, cancel, sink);
        converted.words += new_content.words;
        left_alone += new_content.left_alone;
        record.content = new_content.placement;
        report(progress, 70);
        if (!new_content.streamed) new_content.xml.insert(new_content.style_end, record_comment(record));
        if (rewrite_mimetype) out.add_stored("mimetype", TEXT_TYPE, archive.find("mimetype")->index);

        // The unpacked size as admission sums it again, the mimetype
        // written first included.
        std::uint64_t expanded = rewrite_mimetype ? TEXT_TYPE.size() : 0;
        for (std::size_t i = 0; i < package.records.entries.size(); ++i) {
            check_cancel(cancel);
            const std::string& name = package.records.entries[i].name;
            if (rewrite_mimetype && name == "mimetype") continue;
            if (new_content.streamed && name == "content.xml" && !new_content.same) {
                if (new_content.size > MAX_GROWN_OFFICE) throw ConversionError(GROWN_PART);
                out.replace(i, packing.finish());
                expanded += new_content.size;
            } else {
                // A streamed content.xml that came out as it was is copied.
                const std::string& now = new_content.streamed ? content : new_content.xml;
                expanded += put_entry(archive, out, i, name, {content, styles}, {now, new_styles.xml});
            }
            if (expanded > MAX_EXPANDED) throw ConversionError(GROWN_PACKAGE);
            if (out.written() > MAX_INPUT_BYTES) throw ConversionError(GROWN);
        }
        out.finish();
        std::error_code error;
        if (std::filesystem::file_size(target, error) > MAX_INPUT_BYTES && !error) {
            std::filesystem::remove(target, error);
            throw ConversionError(GROWN);
        }
        if (left_alone > 0) converted.warnings.push_back(left_alone_warning(left_alone));
        report(progress, 95);
        return converted;
    });
}

// A package of ours given back as its source was.
Converted restore_package(const std::filesystem::path& source, const std::filesystem::path& target,
                          const CancelPredicate& cancel, const ProgressCallback& progress)
{
    Package package = admit_package(source);
    return reading_package(DAMAGED, [&] {
        const ZipReader& archive = package.archive;
        const std::string content = std::move(package.content);
        const std::string styles = std::move(package.styles);
        const Parts parts = source_parts(content, styles, cancel);
        if (!parts.record) throw ConversionError(NOT_OURS);
        report(progress, 50);
        const std::optional<KeptMimetype>& kept = parts.record->mimetype;

        RecordCopy out(package.source, package.records, target);
        // The source's entries in their order, its own mimetype entry back
        // in its place among them (or gone where it had none).
        std::size_t restored = 0;
        const auto put_back_mimetype = [&] {
            if (!kept || kept->place != restored) return;
            out.copy_original("mimetype", kept->local, kept->central);
            ++restored;
        };
        const Record& record = *parts.record;
        for (std::size_t i = 0; i < package.records.entries.size(); ++i) {
            check_cancel(cancel);
            const std::string& name = package.records.entries[i].name;
            if (kept && name == "mimetype") continue;
            put_back_mimetype();
            ++restored;
            // A rewritten part goes back with the source's records and
            // packing, where the record keeps them and the part is theirs.
            const bool is_content = name == "content.xml";
            const std::optional<KeptEntry>& source_entry = is_content ? record.kept_content : record.kept_styles;
            const std::string& ours = is_content ? content : styles;
            const std::string& theirs = is_content ? parts.content : parts.styles;
            if ((is_content || name == "styles.xml") && source_entry && ours != theirs) {
                put_back(out, *source_entry, name, theirs, DAMAGED);
                continue;
            }
            put_entry(archive, out, i, name, {content, styles}, {parts.content, parts.styles});
        }
        put_back_mimetype();
        if (kept && kept->place && *kept->place >= restored) throw ConversionError(DAMAGED);
        out.finish();
        Converted converted;
        // Every part's content is the source's; whether its packing and
        // records are too, only the whole file tells.
        if (!record.source || source_file(target) != *record.source) converted.warnings.emplace_back(NOT_BYTE_EXACT);
        report(progress, 95);
        return converted;
    });
}

// The same for a flat file: its bytes with emphasis, after admit_flat.
Converted emphasise_flat(const std::filesystem::path& source, const std::filesystem::path& target,
                         const Options& options, const CancelPredicate& cancel)
{
    const std::string bytes = admit_flat_file(source);
    return reading_package(DAMAGED, [&] {
        // A document of ours is emphasised again from what it was before.
        std::string before;
        const std::optional<FoundRecord> found = find_record(bytes);
        if (found)
            before = restore_part(bytes, Part::Flat, found->record.style, found->record.content,
                                  std::pair(found->begin, found->end), cancel);
        const std::string_view document = found ? std::string_view(before) : std::string_view(bytes);
        Record record;
        record.style = free_style_name_in({document}, !found);
        Spliced spliced = splice(document, Part::Flat, options, record.style, cancel, true);
        record.content = spliced.placement;
        if (record.content != Placement::None) spliced.xml.insert(spliced.style_end, record_comment(record));
        // The flat file is one XML part, under the same limit as a package's.
        if (spliced.xml.size() > MAX_GROWN_OFFICE) throw ConversionError(GROWN_PART);
        write_file(target, spliced.xml);
        Converted converted;
        converted.words = spliced.words;
        if (spliced.left_alone > 0) converted.warnings.push_back(left_alone_warning(spliced.left_alone));
        return converted;
    });
}

// The same for a flat file of ours.
Converted restore_flat(const std::filesystem::path& source, const std::filesystem::path& target,
                       const CancelPredicate& cancel)
{
    const std::string bytes = admit_flat_file(source);
    return reading_package(DAMAGED, [&] {
        const std::optional<FoundRecord> found = find_record(bytes);
        if (!found) throw ConversionError(NOT_OURS);
        write_file(target, restore_part(bytes, Part::Flat, found->record.style, found->record.content,
                                        std::pair(found->begin, found->end), cancel));
        return Converted{};
    });
}

} // namespace

Converted emphasise(const std::filesystem::path& source, const std::filesystem::path& target, const Options& options,
                    const CancelPredicate& cancel, const ProgressCallback& progress)
{
    if (lower_suffix(source) == ".fodt") return emphasise_flat(source, target, options, cancel);
    return emphasise_package(source, target, options, cancel, progress);
}

Converted restore(const std::filesystem::path& source, const std::filesystem::path& target,
                  const CancelPredicate& cancel, const ProgressCallback& progress)
{
    if (lower_suffix(source) == ".fodt") return restore_flat(source, target, cancel);
    return restore_package(source, target, cancel, progress);
}

} // namespace vorlin::odt
