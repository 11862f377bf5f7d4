// Broken ZIP packages against the three package formats, through the
// service: each fault made exactly in the bytes of a minimal valid Word
// package, OpenDocument text and book, and the sentence each format gives.

#include "service/service.h"

#include "archive/admission.h"
#include "core/limits.h"
#include "support/epub_fixture.h"
#include "support/raw_zip.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorlin {
namespace {

// One entry as the builder writes it: stored, its local header and central
// record alike unless the fault says otherwise.
struct Part {
    std::string name;
    std::string data;
    std::uint16_t flags = 0;
    std::optional<std::uint32_t> declared_size; // uncompressed size in both records
    std::optional<std::string> local_name;      // the local header's name, where it lies
    bool inside_previous = false;               // its local header and data lie in the previous entry's data
};

// Where the archive stands in the file.
struct Layout {
    std::string before;        // bytes in front of it, the records' offsets counting them
    std::string after_directory; // bytes between the central directory and the end record
    std::size_t cut = 0;       // bytes taken off the end of the file
    // The archive comment holds a second end record that names all records
    // but the last: readers that take the last end record see fewer entries.
    bool shadow_end_record = false;
};

void put(std::string& out, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t crc_of(std::string_view data)
{
    return static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string zip_bytes(const std::vector<Part>& parts, const Layout& layout)
{
    // Each entry's data with the local records nested in it, from the last.
    std::vector<std::string> data(parts.size()), local(parts.size());
    const auto header = [&](std::size_t i, std::uint32_t signature, bool central) {
        const Part& part = parts[i];
        const std::string& name = central ? part.name : part.local_name.value_or(part.name);
        std::string out;
        put(out, signature, 4);
        if (central) put(out, 20, 2); // made by
        put(out, 20, 2);              // needed
        put(out, part.flags, 2);
        put(out, 0, 2); // stored
        put(out, 0, 4); // time and date
        put(out, crc_of(data[i]), 4);
        put(out, data[i].size(), 4);
        put(out, part.declared_size.value_or(static_cast<std::uint32_t>(data[i].size())), 4);
        put(out, name.size(), 2);
        put(out, 0, 2); // extra
        return std::pair(out, name);
    };
    for (std::size_t i = parts.size(); i-- > 0;) {
        data[i] = parts[i].data;
        if (i + 1 < parts.size() && parts[i + 1].inside_previous) data[i] += local[i + 1];
        auto [fixed, name] = header(i, 0x04034b50, false);
        local[i] = fixed + name + data[i];
    }
    std::string out = layout.before;
    std::vector<std::uint64_t> offsets(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].inside_previous) {
            offsets[i] = offsets[i - 1] + 30 + parts[i - 1].local_name.value_or(parts[i - 1].name).size() +
                         parts[i - 1].data.size();
            continue;
        }
        offsets[i] = out.size();
        out += local[i];
    }
    const std::uint64_t directory = out.size();
    std::size_t last_record = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto [fixed, name] = header(i, 0x02014b50, true);
        put(fixed, 0, 2); // comment
        put(fixed, 0, 2); // disk
        put(fixed, 0, 2); // internal attributes
        put(fixed, 0, 4); // external attributes
        put(fixed, offsets[i], 4);
        out += fixed + name;
        last_record = fixed.size() + name.size();
    }
    const std::uint64_t directory_size = out.size() - directory;
    out += layout.after_directory;
    const auto end_record = [&](std::uint64_t count, std::uint64_t size, std::uint64_t comment) {
        put(out, 0x06054b50, 4);
        put(out, 0, 2);
        put(out, 0, 2);
        put(out, count, 2);
        put(out, count, 2);
        put(out, size, 4);
        put(out, directory, 4);
        put(out, comment, 2);
    };
    end_record(parts.size(), directory_size, layout.shadow_end_record ? 22 : 0);
    if (layout.shadow_end_record) end_record(parts.size() - 1, directory_size - last_record, 0);
    out.resize(out.size() - std::min(layout.cut, out.size()));
    return out;
}

std::vector<Part> parts_of(const std::vector<test::RawEntry>& entries)
{
    std::vector<Part> parts;
    for (const test::RawEntry& entry : entries) parts.push_back({.name = entry.name, .data = entry.data});
    return parts;
}

constexpr const char* OFFICE_NAMESPACES =
    R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
    R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.3")";

// The three formats, each a minimal valid package and the part its fault
// rows name.
struct Format {
    const char* suffix;
    std::vector<Part> (*minimal)();
    const char* main_part;     // the part a folded duplicate repeats
    const char* folded_main;   // that name in other case
};

std::vector<Part> minimal_word() { return parts_of(test::minimal_docx("<w:p><w:r><w:t>Hola mundo</w:t></w:r></w:p>")); }

std::vector<Part> minimal_office()
{
    return {{"mimetype", "application/vnd.oasis.opendocument.text"},
            {"META-INF/manifest.xml",
             R"(<?xml version="1.0" encoding="UTF-8"?>)"
             R"(<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" )"
             R"(manifest:version="1.3"><manifest:file-entry manifest:full-path="/" )"
             R"(manifest:media-type="application/vnd.oasis.opendocument.text"/></manifest:manifest>)"},
            {"content.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content ") +
                                OFFICE_NAMESPACES +
                                "><office:body><office:text><text:p>Hola mundo</text:p></office:text></office:body>"
                                "</office:document-content>"},
            {"styles.xml", std::string("<office:document-styles ") + OFFICE_NAMESPACES + "/>"}};
}

std::vector<Part> minimal_book() { return parts_of(test::book({})); }

const Format WORD{".docx", minimal_word, "word/document.xml", "Word/Document.xml"};
const Format OFFICE{".odt", minimal_office, "content.xml", "Content.XML"};
const Format BOOK{".epub", minimal_book, "OEBPS/cap1.xhtml", "OEBPS/CAP1.xhtml"};

const std::string WORD_DAMAGED = "El DOCX está dañado, cifrado o no es compatible.";
const std::string WORD_COMPLEX = "Paquete DOCX demasiado complejo o con entradas duplicadas.";
const std::string WORD_INVALID = "El archivo no es un documento DOCX válido.";
const std::string OFFICE_DAMAGED = "El documento OpenDocument está dañado o no es compatible.";
const std::string OFFICE_COMPLEX = "Paquete OpenDocument demasiado complejo o con entradas duplicadas.";
const std::string BOOK_DAMAGED = "El EPUB está dañado o no es compatible.";
const std::string BOOK_TOO_MANY = "El libro tiene demasiadas entradas (más de 10.000).";
const std::string ENCRYPTED = "No se admiten documentos cifrados.";
const std::string EXPANDED = "El documento descomprimido supera el límite de 128 MB.";

// A fault: what it does to a format's minimal package, and the sentence
// each format gives ("" where the package is admitted and converted).
struct Row {
    const char* fault;
    std::function<void(const Format&, std::vector<Part>&, Layout&)> make;
    std::string word, office, book;
};

void add(std::vector<Part>& parts, Part part) { parts.push_back(std::move(part)); }

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        {"no fault: the minimal package", [](const Format&, auto&, auto&) {}, "", "", ""},
        {"an exact duplicate name",
         [](const Format& f, auto& parts, auto&) { add(parts, {.name = f.main_part, .data = "x"}); },
         WORD_COMPLEX, OFFICE_COMPLEX, BOOK_DAMAGED},
        {"a duplicate name once case folded",
         [](const Format& f, auto& parts, auto&) { add(parts, {.name = f.folded_main, .data = "x"}); },
         WORD_COMPLEX, OFFICE_COMPLEX, BOOK_DAMAGED},
        {"a duplicate name once normalised (NFC)",
         [](const Format&, auto& parts, auto&) {
             add(parts, {.name = "extra/\xC3\xA9.txt", .data = "x"});   // é, one code point
             add(parts, {.name = "extra/e\xCC\x81.txt", .data = "x"});  // e and a combining accent
         },
         WORD_COMPLEX, OFFICE_COMPLEX, BOOK_DAMAGED},
        {"the first record not at the start (bytes before the archive)",
         [](const Format&, auto&, Layout& layout) { layout.before = std::string(64, 'x'); },
         WORD_DAMAGED, OFFICE_DAMAGED, BOOK_DAMAGED},
        {"another archive before the archive",
         [](const Format& f, auto&, Layout& layout) { layout.before = zip_bytes(f.minimal(), {}); },
         WORD_DAMAGED, OFFICE_DAMAGED, BOOK_DAMAGED},
        {"an encrypted entry",
         [](const Format&, auto& parts, auto&) { add(parts, {.name = "extra/a.bin", .data = "x", .flags = 1}); },
         ENCRYPTED, ENCRYPTED, ENCRYPTED},
        {"a local header whose name lies",
         [](const Format& f, auto& parts, auto&) {
             for (Part& part : parts)
                 if (part.name == f.main_part) part.local_name = f.folded_main;
         },
         WORD_DAMAGED, OFFICE_DAMAGED, BOOK_DAMAGED},
        {"a name climbing out of the folder",
         [](const Format&, auto& parts, auto&) { add(parts, {.name = "../x", .data = "x"}); },
         WORD_INVALID, OFFICE_DAMAGED, BOOK_DAMAGED},
        {"an absolute name",
         [](const Format&, auto& parts, auto&) { add(parts, {.name = "/x", .data = "x"}); },
         WORD_INVALID, OFFICE_DAMAGED, BOOK_DAMAGED},
        {"a name with a drive",
         [](const Format&, auto& parts, auto&) { add(parts, {.name = "C:x", .data = "x"}); },
         WORD_INVALID, OFFICE_DAMAGED, BOOK_DAMAGED},
        {"a name with a backslash",
         [](const Format&, auto& parts, auto&) { add(parts, {.name = "extra\\x", .data = "x"}); },
         WORD_INVALID, OFFICE_DAMAGED, BOOK_DAMAGED},
        {"a record pointing into another entry's data",
         [](const Format&, auto& parts, auto&) {
             add(parts, {.name = "extra/outer.bin", .data = "outer"});
             add(parts, {.name = "extra/inner.bin", .data = "inner", .inside_previous = true});
         },
         WORD_DAMAGED, OFFICE_DAMAGED, BOOK_DAMAGED},
        {"a name that is no UTF-8",
         [](const Format&, auto& parts, auto&) { add(parts, {.name = "extra/\xFF\xFE.txt", .data = "x"}); },
         WORD_DAMAGED, OFFICE_DAMAGED, BOOK_DAMAGED},
        {"a central directory that does not end at the end record",
         [](const Format&, auto&, Layout& layout) { layout.after_directory = std::string(16, '\0'); },
         WORD_DAMAGED, OFFICE_DAMAGED, BOOK_DAMAGED},
        {"records that are not the entries (a second end record in the comment)",
         [](const Format&, auto&, Layout& layout) { layout.shadow_end_record = true; },
         WORD_DAMAGED, OFFICE_DAMAGED, BOOK_DAMAGED},
        {"too many entries",
         [](const Format&, auto& parts, auto&) {
             while (parts.size() <= MAX_ENTRIES) add(parts, {.name = "extra/" + std::to_string(parts.size())});
         },
         WORD_COMPLEX, OFFICE_COMPLEX, BOOK_TOO_MANY},
        {"an unpacked size over the budget",
         [](const Format&, auto& parts, auto&) {
             add(parts, {.name = "extra/a.bin", .data = "x", .declared_size = 0x7FFFFFFFu});
             add(parts, {.name = "extra/b.bin", .data = "x", .declared_size = 0x7FFFFFFFu});
         },
         EXPANDED, EXPANDED, EXPANDED},
        {"an archive cut short (end record lost)",
         [](const Format&, auto&, Layout& layout) { layout.cut = 10; }, WORD_DAMAGED, OFFICE_DAMAGED, BOOK_DAMAGED},
        {"an archive cut in half",
         [](const Format& f, auto&, Layout& layout) { layout.cut = zip_bytes(f.minimal(), {}).size() / 2; },
         WORD_DAMAGED, OFFICE_DAMAGED, BOOK_DAMAGED},
    };
    return table;
}

// Converts `bytes` as a package of `format` into a new file of the same
// format; "" when converted, the refusal's sentence otherwise.
std::string verdict(const test::TempDir& dir, const Format& format, const std::string& bytes, int n)
{
    const std::filesystem::path source = dir / ("source" + std::to_string(n) + format.suffix);
    const std::filesystem::path target = dir / ("result" + std::to_string(n) + format.suffix);
    std::ofstream(source, std::ios::binary) << bytes;
    try {
        convert(source, target);
    } catch (const ConversionError& error) {
        EXPECT_FALSE(std::filesystem::exists(target));
        return error.what();
    }
    EXPECT_TRUE(std::filesystem::exists(target));
    return "";
}

TEST(BrokenPackages, EachFormatRefusesEachFaultWithItsOwnSentence)
{
    test::TempDir dir;
    int n = 0;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.fault);
        for (const auto& [format, expected] :
             {std::pair(&WORD, &row.word), std::pair(&OFFICE, &row.office), std::pair(&BOOK, &row.book)}) {
            SCOPED_TRACE(format->suffix);
            std::vector<Part> parts = format->minimal();
            Layout layout;
            row.make(*format, parts, layout);
            EXPECT_EQ(verdict(dir, *format, zip_bytes(parts, layout), ++n), *expected);
        }
    }
}

// Everything an admitted package reads is the file that was admitted: a file
// put in its place afterwards is never read, by the entries or by a copy.
TEST(BrokenPackages, AnAdmittedPackageReadsOnlyTheFileItAdmitted)
{
    test::TempDir dir;
    const PackageRules rules{.too_many = "muchas", .duplicate = "repetida", .encrypted = "cifrada",
                             .damaged = "dañada", .outside = "fuera"};
    std::ofstream(dir / "a.zip", std::ios::binary) << zip_bytes({{"a.txt", "admitida"}}, {});
    std::ofstream(dir / "b.zip", std::ios::binary) << zip_bytes({{"a.txt", "otra cosa"}}, {});
    const AdmittedPackage package = admit_archive(dir / "a.zip", rules);
    std::filesystem::rename(dir / "b.zip", dir / "a.zip");

    EXPECT_EQ(package.archive.read(package.archive.entries().at(0)), "admitida");
    RecordCopy copy(package.source, package.records, dir / "copia.zip");
    copy.copy(0);
    copy.finish();
    const ZipReader copied(dir / "copia.zip");
    EXPECT_EQ(copied.read(copied.entries().at(0)), "admitida");

    // The rules' own sentence for damage, never another format's.
    std::ofstream(dir / "rota.zip", std::ios::binary) << zip_bytes({{"a.txt", "x"}}, {.cut = 10});
    try {
        admit_archive(dir / "rota.zip", rules);
        ADD_FAILURE() << "admitted";
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), "dañada");
    }
}

} // namespace
} // namespace vorlin
