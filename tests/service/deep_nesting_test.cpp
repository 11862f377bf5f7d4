// Documents that nest their elements a hundred thousand levels deep, in
// every format we read and through every output and the preview: each
// conversion ends (with its result or a sentence of ours), within a capped
// address space, and leaves no work folder behind.

#include "service/service.h"

#include "core/limits.h"
#include "odt/package.h"
#include "support/address_cap.h"
#include "support/epub_fixture.h"
#include "support/raw_zip.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace vorlin {
namespace {

constexpr int LEVELS = 100'000;

enum class Format { Word, Office, FlatOffice, Book };
// What nests: containers of blocks (content controls, sections, divisions),
// tables inside table cells, inline elements inside one paragraph, or
// paragraphs inside paragraphs (text boxes; Word and OpenDocument only).
enum class Nesting { Containers, Tables, Inline, Paragraphs };

std::string repeated(const std::string& piece, int times)
{
    std::string out;
    out.reserve(piece.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// `paragraph` inside `levels` levels of `open` ... `close`.
std::string nested(const std::string& open, const std::string& close, const std::string& paragraph,
                   int levels = LEVELS)
{
    return repeated(open, levels) + paragraph + repeated(close, levels);
}

std::string word_body(Nesting nesting)
{
    const std::string paragraph = "<w:p><w:r><w:t>Hola mundo</w:t></w:r></w:p>";
    switch (nesting) {
    case Nesting::Containers: return nested("<w:sdt><w:sdtContent>", "</w:sdtContent></w:sdt>", paragraph);
    case Nesting::Tables: return nested("<w:tbl><w:tr><w:tc>", "</w:tc></w:tr></w:tbl>", paragraph);
    case Nesting::Inline:
        // Hyperlinks around the run, and inside the run, beside its text, a
        // drawing holding elements as deep.
        return "<w:p>" +
               nested("<w:hyperlink>", "</w:hyperlink>",
                      "<w:r><w:t>Hola mundo</w:t><w:drawing>" + nested("<w:sdt>", "</w:sdt>", "") + "</w:drawing></w:r>") +
               "</w:p>";
    case Nesting::Paragraphs:
        return nested("<w:p><w:r><w:pict><w:txbxContent>", "</w:txbxContent></w:pict></w:r></w:p>", paragraph);
    }
    return {};
}

constexpr const char* OFFICE_NAMESPACES =
    R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
    R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
    R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
    R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
    R"(xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" office:version="1.3")";

std::string office_text(Nesting nesting)
{
    const std::string paragraph = "<text:p>Hola mundo</text:p>";
    switch (nesting) {
    case Nesting::Containers: return nested("<text:section>", "</text:section>", paragraph);
    case Nesting::Tables:
        return nested("<table:table><table:table-row><table:table-cell>",
                      "</table:table-cell></table:table-row></table:table>", paragraph);
    case Nesting::Inline: return "<text:p>" + nested("<text:span>", "</text:span>", "Hola mundo") + "</text:p>";
    case Nesting::Paragraphs:
        return nested("<text:p><draw:frame><draw:text-box>", "</draw:text-box></draw:frame></text:p>", paragraph);
    }
    return {};
}

std::string book_body(Nesting nesting)
{
    const std::string paragraph = "<p>Hola mundo</p>";
    switch (nesting) {
    case Nesting::Containers: return nested("<div>", "</div>", paragraph);
    case Nesting::Tables:
        return "<table>" + nested("<tr><td><table>", "</table></td></tr>", "<tr><td>" + paragraph + "</td></tr>") +
               "</table>";
    case Nesting::Inline: return "<p>" + nested("<span>", "</span>", "Hola mundo") + "</p>";
    }
    return {};
}

fs::path write_source(const test::TempDir& dir, Format format, Nesting nesting)
{
    switch (format) {
    case Format::Word: {
        const fs::path source = dir / "hondo.docx";
        test::write_raw_zip(source, test::minimal_docx(word_body(nesting)));
        return source;
    }
    case Format::Office: {
        const fs::path source = dir / "hondo.odt";
        const std::string content = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content ") +
                                    OFFICE_NAMESPACES + "><office:body><office:text>" + office_text(nesting) +
                                    "</office:text></office:body></office:document-content>";
        test::write_raw_zip(source, {
                                        {"mimetype", std::string(odt::TEXT_TYPE)},
                                        {"META-INF/manifest.xml",
                                         "<manifest:manifest "
                                         "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\"/>",
                                         true},
                                        {"content.xml", content, true},
                                        {"styles.xml",
                                         std::string("<office:document-styles ") + OFFICE_NAMESPACES + "/>", true},
                                    });
        return source;
    }
    case Format::FlatOffice: {
        const fs::path source = dir / "hondo.fodt";
        std::ofstream(source, std::ios::binary)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document " << OFFICE_NAMESPACES
            << " office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:body><office:text>"
            << office_text(nesting) << "</office:text></office:body></office:document>\n";
        return source;
    }
    case Format::Book: {
        const fs::path source = dir / "hondo.epub";
        test::BookSpec spec;
        spec.documents = {{"cap1.xhtml", test::xhtml(book_body(nesting))}};
        test::write_raw_zip(source, test::book(spec));
        return source;
    }
    }
    return {};
}

struct Case {
    Format format;
    Nesting nesting;
    const char* output; // the target's suffix, or nothing for the preview
};

std::string name_of(const Case& c)
{
    static const char* const FORMATS[] = {"Word", "Office", "FlatOffice", "Book"};
    static const char* const NESTINGS[] = {"Containers", "Tables", "Inline", "Paragraphs"};
    return std::string(FORMATS[int(c.format)]) + NESTINGS[int(c.nesting)] + "To" +
           (*c.output ? std::string(c.output + 1) : "Preview");
}

std::string case_name(const testing::TestParamInfo<Case>& info) { return name_of(info.param); }

void PrintTo(const Case& c, std::ostream* out) { *out << name_of(c); }

std::vector<Case> all_cases()
{
    std::vector<Case> cases;
    for (const Format format : {Format::Word, Format::Office, Format::FlatOffice, Format::Book})
        for (const Nesting nesting : {Nesting::Containers, Nesting::Tables, Nesting::Inline, Nesting::Paragraphs}) {
            if (nesting == Nesting::Paragraphs && format == Format::Book) continue;
            const char* own = format == Format::Word         ? ".docx"
                              : format == Format::Office     ? ".odt"
                              : format == Format::FlatOffice ? ".fodt"
                                                             : ".epub";
            for (const char* output : {own, ".html", ".pdf", ".txt", ""}) cases.push_back({format, nesting, output});
            if (format != Format::Word) cases.push_back({format, nesting, ".docx"});
        }
    return cases;
}

class DeepNesting : public testing::TestWithParam<Case> {};

TEST_P(DeepNesting, ConvertsOrRefusesAndLeavesNothingBehind)
{
    const Case& c = GetParam();
    test::TempDir dir;
    const fs::path source = write_source(dir, c.format, c.nesting);
    test::cap_address_space(std::size_t(4) << 30);

    if (!*c.output) {
        const std::u32string preview = read_preview(source);
        EXPECT_LE(preview.size(), PREVIEW_LIMIT);
        // Nested paragraphs come after the paragraphs that hold them, past the
        // preview's length; anything else shows the one text.
        if (c.nesting != Nesting::Paragraphs) EXPECT_NE(preview.find(U"Hola mundo"), std::u32string::npos);
        return;
    }
    const fs::path target = dir / (std::string("resultado") + c.output);
    const Result result = convert(source, target);
    EXPECT_TRUE(fs::is_regular_file(result.target));
    if (std::string_view(c.output) == ".txt") {
        EXPECT_NE(test::read_file(result.target).find("Hola mundo"), std::string::npos);
    }
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".vorlin-")) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(EveryRoute, DeepNesting, testing::ValuesIn(all_cases()), case_name);

// A book's own parts are read as trees too: its package document and its
// encryption declarations, here a million levels deep (7 MB).
TEST(DeepNestingBook, PackagePartsNestedDeepAreRead)
{
    const std::string deep = nested("<x>", "</x>", "", 1'000'000);
    test::BookSpec in_package;
    in_package.manifest_extra = deep;
    test::BookSpec in_encryption;
    in_encryption.extra = {{"META-INF/encryption.xml",
                            "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">" + deep +
                                "</encryption>",
                            true}};
    for (const test::BookSpec& spec : {in_package, in_encryption}) {
        test::TempDir dir;
        test::write_raw_zip(dir / "hondo.epub", test::book(spec));
        test::cap_address_space(std::size_t(4) << 30);
        EXPECT_EQ(convert(dir / "hondo.epub", dir / "resultado.epub").words, 2);
        EXPECT_EQ(read_preview(dir / "hondo.epub"), U"Hola mundo");
    }
}

} // namespace
} // namespace vorlin
