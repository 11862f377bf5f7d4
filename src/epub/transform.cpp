#include "epub/face.h"

#include "epub/book.h"
#include "epub/content.h"

#include "core/limits.h"
#include "core/utf8.h"

#include <algorithm>
#include <future>
#include <map>

namespace vorlin::epub {
namespace {

std::string kilobytes(std::uint64_t bytes) { return std::to_string((bytes + 1023) / 1024) + " KB"; }

// Whether the copy adds our marks or takes them out again.
enum class Marks { Add, Remove };

Converted copy_book(const std::filesystem::path& source, const std::filesystem::path& target, const Options& options,
                    Marks marks, const CancelPredicate& cancel, const ProgressCallback& progress);
std::u32string read_text(const std::filesystem::path& source, std::size_t limit, const CancelPredicate& cancel,
                         std::vector<int>* headings, std::vector<Interval>* plain);

} // namespace

Book admit(const std::filesystem::path& source, Admission admission) { return admit_book(source, admission); }

// Data that disagrees with its size or checksum is found while copying.
Converted emphasise(const std::filesystem::path& source, const std::filesystem::path& target, const Options& options,
                    const CancelPredicate& cancel, const ProgressCallback& progress)
{
    return reading_package(DAMAGED, [&] { return copy_book(source, target, options, Marks::Add, cancel, progress); });
}

Converted restore(const std::filesystem::path& source, const std::filesystem::path& target,
                  const CancelPredicate& cancel, const ProgressCallback& progress)
{
    return reading_package(DAMAGED, [&] { return copy_book(source, target, Options{}, Marks::Remove, cancel, progress); });
}

DocumentText text(const std::filesystem::path& source, std::size_t limit, const CancelPredicate& cancel)
{
    DocumentText document;
    document.text = reading_package(
        DAMAGED, [&] { return read_text(source, limit, cancel, &document.headings, &document.plain); });
    return document;
}

std::u32string preview(const std::filesystem::path& source, const CancelPredicate& cancel)
{
    return reading_package(DAMAGED, [&] { return read_text(source, PREVIEW_LIMIT, cancel, nullptr, nullptr); });
}

namespace {

constexpr const char* NOT_OURS = "Este libro no lleva énfasis de Vorlin Reader que quitar.";
constexpr const char* GROWN_PAST_FILE = "El libro superaría los 32 MB con el énfasis.";
constexpr const char* GROWN_PAST_TOTAL = "El libro descomprimido superaría los 512 MB con el énfasis.";

// Runs `work` on the document `name`; a refusal of its encoding names it.
template <class Work>
decltype(auto) in_document(const std::string& name, Work&& work)
{
    try {
        return std::forward<Work>(work)();
    } catch (const OtherEncoding& error) {
        throw ConversionError(other_encoding_message(name, error.encoding()));
    }
}

Converted copy_book(const std::filesystem::path& source, const std::filesystem::path& target, const Options& options,
                    Marks marks, const CancelPredicate& cancel, const ProgressCallback& progress)
{
    const Book book = admit_book(source);
    const bool adding = marks == Marks::Add;
    // Books converted before we kept a record carry marks of the first class
    // and no record: undo takes those out, as it always did (an author's own
    // bold of that class cannot be told from them). Converting such a book
    // again leaves them, as a source's own markup.
    const bool unrecorded_undo = !adding && !book.record;
    // The marks a conversion before left, taken out first.
    const std::string earlier =
        book.record ? book.record->mark_class : unrecorded_undo ? std::string(MARK_CLASS) : std::string();
    bool restored_marks = false;
    Converted converted;
    if (adding) converted.warnings = book.warnings;
    if (book.fixed_layout && adding)
        converted.warnings.emplace_back("Libro de diseño fijo: el texto en negrita puede desbordar sus cajas.");

    std::map<std::string, std::size_t> order; // content document → its place in the reading order
    for (std::size_t i = 0; i < book.spine.size(); ++i) order.emplace(book.spine[i], i);

    RecordCopy out(book.source, book.records, target);
    const auto& entries = book.archive.entries();

    // What undo will need: our class, one the source holds nowhere (its
    // documents read once before the book is written), and the source's
    // mimetype entry where ours replaces it. A book of ours keeps the
    // source's from its record.
    Record record;
    std::optional<KeptMimetype> kept; // undoing: the source's mimetype to put back
    if (adding) {
        TakenClasses taken;
        for (const std::string& name : book.spine) {
            check_cancel(cancel);
            taken.add(book.archive.read(*book.archive.find(name)), earlier);
        }
        record.mark_class = taken.first_free();
        if (book.record) record.mimetype = book.record->mimetype;
        if (!record.mimetype && !book.sound_mimetype) record.mimetype = keep_mimetype(book.archive, book.records, out, DAMAGED);
        // The documents rewritten here are kept for undo to write back as
        // they were; a book of ours keeps those of its source.
        if (book.record) {
            record.source = book.record->source;
            record.entries = book.record->entries;
        } else {
            record.source = source_file(book.source);
        }
    } else if (book.record) {
        kept = book.record->mimetype;
    }
    Keeping keeping;
    std::map<std::string, const KeptEntry*> source_entries; // undoing: the rewritten documents, by name
    if (!adding && book.record)
        for (const KeptEntry& entry : book.record->entries) source_entries.emplace(entry.name(), &entry);
    const bool rewrite_mimetype = adding ? !book.sound_mimetype : kept.has_value();

    std::uint64_t expanded = 0; // declared sizes of what is written
    const auto grew = [&](std::uint64_t size) {
        expanded += size;
        if (!adding) return;
        if (expanded > MAX_GROWN_BOOK) throw ConversionError(GROWN_PAST_TOTAL);
        if (out.written() > MAX_INPUT_BYTES) throw ConversionError(GROWN_PAST_FILE);
    };
    if (adding && rewrite_mimetype) {
        const ZipEntry* old = book.archive.find("mimetype");
        out.add_stored("mimetype", "application/epub+zip",
                       old ? std::optional<std::size_t>(std::size_t(old->index)) : std::nullopt);
        grew(20);
    }
    std::size_t done = 0;
    std::vector<std::string> growth;
    // A document's compression runs while the next one is read; entries
    // still go out in their order.
    std::size_t packing = 0;
    std::future<RecordCopy::Packed> packed;
    const auto write_packed = [&] {
        if (packed.valid()) out.replace(packing, packed.get());
    };
    // Undoing: the source's entries in their order, its own mimetype back
    // in its place among them.
    std::size_t restored = 0;
    const auto put_back_mimetype = [&] {
        if (!kept || kept->place != restored) return;
        write_packed();
        out.copy_original("mimetype", kept->local, kept->central);
        ++restored;
    };
    for (std::size_t i = 0; i < book.records.entries.size(); ++i) {
        const std::string& name = book.records.entries[i].name;
        if (rewrite_mimetype && name == "mimetype") continue;
        if (book.record && name == RECORD) continue; // ours: written anew, or gone
        put_back_mimetype();
        ++restored;
        if (!order.contains(name)) {
            // Read through once, so that its size and checksum are known
            // good before it is copied as it is.
            book.archive.read(entries.at(i), [](std::string_view) {});
            write_packed();
            out.copy(i);
            grew(entries.at(i).size);
            continue;
        }
        check_cancel(cancel);
        const ZipEntry& entry = entries.at(i);
        const std::string bytes = book.archive.read(entry);
        std::string data;
        if (adding) {
            Spliced spliced = in_document(name, [&] {
                return emphasise_document(bytes, options, {.ours = record.mark_class, .earlier = earlier}, cancel);
            });
            converted.words += spliced.words;
            data = std::move(spliced.data);
        } else {
            data = restore_document(bytes, earlier);
            restored_marks = restored_marks || data != bytes;
        }
        write_packed();
        grew(data.size());
        if (data == bytes) {
            out.copy(i); // untouched: its record and data as they were
        } else {
            if (!adding) {
                // Back with the source's records and packing, where the
                // record keeps them and the document is theirs.
                const auto source_entry = source_entries.find(name);
                if (source_entry != source_entries.end()) {
                    put_back(out, *source_entry->second, name, data, DAMAGED);
                    ++done;
                    report(progress, int(done * 95 / book.spine.size()));
                    continue;
                }
            }
            if (adding && std::none_of(record.entries.begin(), record.entries.end(),
                                       [&](const KeptEntry& had) { return had.name() == name; })) {
                // A book of ours holds the source's entry only where the
                // conversion before left the document as it was.
                if (!book.record || restore_document(bytes, earlier) == bytes)
                    if (std::optional<KeptEntry> source_entry = keep_entry(book.records, out, i, bytes, keeping))
                        record.entries.push_back(std::move(*source_entry));
            }
            if (adding) {
                growth.push_back(name + ": " + kilobytes(bytes.size()) + " → " + kilobytes(data.size()));
                if (data.size() > LARGE_DOCUMENT)
                    converted.warnings.push_back("«" + name + "» pasa de 300 KB con el énfasis (" +
                                                 kilobytes(data.size()) +
                                                 "): algunos lectores antiguos pueden ir más lentos.");
            }
            packing = i;
            packed = std::async(std::launch::async, [document = std::move(data), deflate = out.compressed(i)] {
                return RecordCopy::pack(document, deflate);
            });
        }
        ++done;
        report(progress, int(done * 95 / book.spine.size()));
    }
    write_packed();
    if (adding) {
        // Last, so that every entry of the source keeps its place.
        const std::string written = write_record(record);
        const ZipEntry* package = book.archive.find(book.package);
        out.add_stored(RECORD, written, std::size_t(package->index));
        grew(written.size());
    } else {
        put_back_mimetype();
        if (kept && kept->place && *kept->place >= restored) throw ConversionError(DAMAGED);
        if (unrecorded_undo && !restored_marks) throw ConversionError(NOT_OURS);
    }
    out.finish();
    // Every document's content is the source's; whether its packing and
    // records are too, only the whole file tells.
    if (!adding && (!book.record || !book.record->source || source_file(target) != *book.record->source))
        converted.warnings.emplace_back(NOT_BYTE_EXACT);
    // The central directory, written last, counts too.
    std::error_code error;
    if (adding && std::filesystem::file_size(target, error) > MAX_INPUT_BYTES && !error) {
        std::filesystem::remove(target, error);
        throw ConversionError(GROWN_PAST_FILE);
    }
    if (!growth.empty()) {
        std::string details = "Tamaño de los documentos con énfasis: ";
        for (std::size_t i = 0; i < growth.size(); ++i) details += (i ? "; " : "") + growth[i];
        converted.warnings.push_back(details + ".");
    }
    return converted;
}

std::u32string read_text(const std::filesystem::path& source, std::size_t limit, const CancelPredicate& cancel,
                         std::vector<int>* headings, std::vector<Interval>* plain)
{
    const Book book = admit_book(source);
    const std::string earlier = book.record ? book.record->mark_class : std::string();
    std::u32string text;
    std::vector<std::size_t> lands; // where each code point of a block lands in its line
    for (const std::string& name : book.spine) {
        check_cancel(cancel);
        const ZipEntry* entry = book.archive.find(name);
        const std::vector<Block> blocks =
            in_document(name, [&] { return document_blocks(book.archive.read(*entry), limit, cancel, earlier); });
        for (const Block& block : blocks) {
            std::u32string line;
            lands.clear();
            for (const char32_t c : block.text) {
                lands.push_back(line.size());
                if (is_white_space(c)) {
                    if (!line.empty() && line.back() != U' ') line += U' ';
                } else {
                    line += c;
                }
            }
            lands.push_back(line.size());
            while (!line.empty() && line.back() == U' ') line.pop_back();
            if (line.empty()) continue;
            if (!text.empty()) text += U'\n';
            const std::size_t base = text.size();
            text += line;
            if (headings) headings->push_back(block.heading);
            if (plain)
                for (const Interval& stretch : block.plain)
                    plain->push_back({base + std::min(lands[stretch.start], line.size()),
                                      base + std::min(lands[stretch.end], line.size())});
            if (text.size() >= limit) {
                text.resize(limit);
                if (plain) {
                    std::erase_if(*plain, [&](const Interval& stretch) { return stretch.start > limit; });
                    for (Interval& stretch : *plain) stretch.end = std::min(stretch.end, limit);
                }
                return text;
            }
        }
    }
    return text;
}

} // namespace

} // namespace vorlin::epub
