#include "epub/transform.h"

#include "epub/book.h"
#include "epub/content.h"

#include "core/utf8.h"

#include <future>
#include <map>

namespace vorlin::epub {
namespace {

std::string kilobytes(std::uint64_t bytes) { return std::to_string((bytes + 1023) / 1024) + " KB"; }

Converted copy_book(const std::filesystem::path& source, const std::filesystem::path& target, const Options& options,
                    Marks marks, const CancelPredicate& cancel, const ProgressCallback& progress);
std::u32string read_text(const std::filesystem::path& source, std::size_t limit, const CancelPredicate& cancel,
                         std::vector<int>* headings);

} // namespace

Converted transform_book(const std::filesystem::path& source, const std::filesystem::path& target,
                         const Options& options, Marks marks, const CancelPredicate& cancel,
                         const ProgressCallback& progress)
{
    // Data that disagrees with its size or checksum is found while copying.
    return reading_package(DAMAGED, [&] { return copy_book(source, target, options, marks, cancel, progress); });
}

std::u32string book_text(const std::filesystem::path& source, std::size_t limit, const CancelPredicate& cancel,
                         std::vector<int>* headings)
{
    return reading_package(DAMAGED, [&] { return read_text(source, limit, cancel, headings); });
}

namespace {

Converted copy_book(const std::filesystem::path& source, const std::filesystem::path& target, const Options& options,
                    Marks marks, const CancelPredicate& cancel, const ProgressCallback& progress)
{
    const Book book = admit_book(source);
    Converted converted;
    converted.warnings = book.warnings;
    if (book.fixed_layout && marks == Marks::Add)
        converted.warnings.emplace_back("Libro de diseño fijo: el texto en negrita puede desbordar sus cajas.");

    std::map<std::string, std::size_t> order; // content document → its place in the reading order
    for (std::size_t i = 0; i < book.spine.size(); ++i) order.emplace(book.spine[i], i);

    RecordCopy out(source, book.records, target);
    const auto& entries = book.archive.entries();
    if (!book.sound_mimetype) {
        const ZipEntry* old = book.archive.find("mimetype");
        out.add_stored("mimetype", "application/epub+zip",
                       old ? std::optional<std::size_t>(std::size_t(old->index)) : std::nullopt);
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
    for (std::size_t i = 0; i < book.records.entries.size(); ++i) {
        const std::string& name = book.records.entries[i].name;
        if (!book.sound_mimetype && name == "mimetype") continue;
        if (!order.contains(name)) {
            // Read through once, so that its size and checksum are known
            // good before it is copied as it is.
            book.archive.read(entries.at(i), [](std::string_view) {});
            write_packed();
            out.copy(i);
            continue;
        }
        check_cancel(cancel);
        const ZipEntry& entry = entries.at(i);
        const std::string bytes = book.archive.read(entry);
        std::string data;
        if (marks == Marks::Add) {
            Spliced spliced = emphasise_document(bytes, options, cancel);
            converted.words += spliced.words;
            data = std::move(spliced.data);
        } else {
            data = restore_document(bytes);
        }
        write_packed();
        if (data == bytes) {
            out.copy(i); // untouched: its record and data as they were
        } else {
            if (marks == Marks::Add) {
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
    out.finish();
    if (!growth.empty()) {
        std::string details = "Tamaño de los documentos con énfasis: ";
        for (std::size_t i = 0; i < growth.size(); ++i) details += (i ? "; " : "") + growth[i];
        converted.warnings.push_back(details + ".");
    }
    return converted;
}

std::u32string read_text(const std::filesystem::path& source, std::size_t limit, const CancelPredicate& cancel,
                         std::vector<int>* headings)
{
    const Book book = admit_book(source);
    std::u32string text;
    for (const std::string& name : book.spine) {
        check_cancel(cancel);
        const ZipEntry* entry = book.archive.find(name);
        for (const Block& block : document_blocks(book.archive.read(*entry), limit, cancel)) {
            std::u32string line;
            for (const char32_t c : block.text) {
                if (is_white_space(c)) {
                    if (!line.empty() && line.back() != U' ') line += U' ';
                } else {
                    line += c;
                }
            }
            while (!line.empty() && line.back() == U' ') line.pop_back();
            if (line.empty()) continue;
            if (!text.empty()) text += U'\n';
            text += line;
            if (headings) headings->push_back(block.heading);
            if (text.size() >= limit) {
                text.resize(limit);
                return text;
            }
        }
    }
    return text;
}

} // namespace

} // namespace vorlin::epub
