#include "word/docx.h"
#include "word/face.h"

#include "core/utf8.h"
#include "support/raw_zip.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace vorlin::docx {
namespace {

std::u32string u32(std::string_view utf8) { return decode_utf8(utf8).value(); }

XmlTree parse_body(const std::string& body) { return parse_xml(test::document_xml(body)); }

xmlNode* first_paragraph(const XmlTree& tree) { return all_paragraphs(tree.root).at(0); }

TEST(ParagraphText, RunChildrenContribute)
{
    const XmlTree tree = parse_body(
        "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Hola</w:t><w:tab/><w:t>mundo</w:t><w:br/><w:drawing/>"
        "<w:br w:type=\"page\"/><w:t>fin</w:t><w:br w:type=\"column\"/></w:r></w:p>");
    EXPECT_EQ(paragraph_text(first_paragraph(tree)), U"Hola\tmundo\n\ffin\n");
}

TEST(ParagraphText, WhatCountsAndWhatDoesNot)
{
    struct Case {
        const char* name;
        const char* body;
        const char* text;
    };
    const Case cases[] = {
        {"empty paragraph", "<w:p/>", ""},
        {"empty w:t", "<w:p><w:r><w:t/></w:r></w:p>", ""},
        {"cr is a line feed", "<w:p><w:r><w:t>a</w:t><w:cr/><w:t>b</w:t></w:r></w:p>", "a\nb"},
        {"field instructions and deleted text are not text",
         "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r>"
         "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>7</w:t></w:r>"
         "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"
         "<w:del><w:r><w:delText>viejo</w:delText></w:r></w:del><w:ins><w:r><w:t>nuevo</w:t></w:r></w:ins></w:p>",
         "7nuevo"},
        {"runs in inline containers belong to the paragraph",
         "<w:p><w:hyperlink><w:r><w:t>a</w:t></w:r></w:hyperlink><w:smartTag><w:r><w:t>b</w:t></w:r></w:smartTag>"
         "<w:sdt><w:sdtContent><w:r><w:t>c</w:t></w:r></w:sdtContent></w:sdt></w:p>",
         "abc"},
        {"text box paragraphs are not the holder's",
         "<w:p><w:r><w:t>fuera</w:t><w:drawing><w:txbxContent><w:p><w:r><w:t>dentro</w:t></w:r></w:p>"
         "</w:txbxContent></w:drawing></w:r><w:r><w:t>!</w:t></w:r></w:p>",
         "fuera!"},
        {"w:t of another namespace is ignored",
         "<w:p><w:r><m:t xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\">x</m:t>"
         "<w:t>y</w:t></w:r></w:p>",
         "y"},
        {"w:t below a run child is not a direct child", "<w:p><w:r><w:x><w:t>no</w:t></w:x><w:t>sí</w:t></w:r></w:p>",
         "sí"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const XmlTree tree = parse_body(c.body);
        EXPECT_EQ(paragraph_text(first_paragraph(tree)), u32(c.text));
    }
}

TEST(ParagraphRuns, NearestParagraphDecides)
{
    const XmlTree tree = parse_body(
        "<w:p><w:r><w:t>1</w:t><w:pict><w:txbxContent><w:p><w:r><w:t>2</w:t></w:r></w:p></w:txbxContent></w:pict>"
        "</w:r><w:ins><w:r><w:t>3</w:t></w:r></w:ins></w:p>");
    const auto paragraphs = all_paragraphs(tree.root);
    ASSERT_EQ(paragraphs.size(), 2u); // the holder first, then the nested one
    const auto outer = paragraph_runs(paragraphs[0]);
    ASSERT_EQ(outer.size(), 2u);
    EXPECT_EQ(text_content(outer[1]), "3");
    const auto inner = paragraph_runs(paragraphs[1]);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(nearest_paragraph(inner[0]), paragraphs[1]);
    EXPECT_EQ(nearest_paragraph(paragraphs[1]), paragraphs[0]);
    EXPECT_EQ(nearest_paragraph(paragraphs[0]), nullptr);
}

class ReadPreview : public testing::Test {
protected:
    std::filesystem::path docx(const std::string& body, const std::string& name = "d.docx")
    {
        const auto path = dir / name;
        test::write_raw_zip(path, test::minimal_docx(body));
        return path;
    }

    std::string message_of(const std::filesystem::path& path, std::size_t limit = PREVIEW_LIMIT)
    {
        try {
            read_preview(path, limit);
            return "";
        } catch (const ConversionError& error) {
            return error.what();
        }
    }

    test::TempDir dir;
};

TEST_F(ReadPreview, WordParagraphsJoinedByLineFeeds)
{
    const auto path = docx("<w:p><w:r><w:t>Hola</w:t></w:r></w:p><w:p/><w:tbl><w:tr><w:tc><w:p><w:r><w:t>Mundo"
                           "</w:t></w:r></w:p></w:tc></w:tr></w:tbl>",
                           "UPPER.DOCX");
    EXPECT_EQ(read_preview(path), U"Hola\n\nMundo");
}

// The text the other outputs write of the prepared Word file: symbols as
// written (the preview shows U+FFFD for them), a page break as a form feed.
TEST_F(ReadPreview, TheTextOfThePreparedFileKeepsWhatTheRunsHold)
{
    const auto path = docx("<w:p><w:r><w:t>Hola</w:t><w:br w:type=\"page\"/><w:t>mundo</w:t></w:r></w:p>"
                           "<w:p><w:r><w:t>a\xEF\x80\xA8</w:t></w:r></w:p>");
    const DocumentText whole = text(path);
    EXPECT_EQ(whole.text, U"Hola\fmundo\na\uF028");
    EXPECT_TRUE(whole.headings.empty());
    EXPECT_TRUE(whole.plain.empty());
    EXPECT_EQ(text(path, 6).text, U"Hola\fm");
    EXPECT_EQ(preview(path), U"Hola\fmundo\na\uFFFD");
}

TEST_F(ReadPreview, WordStopsAtTheLimit)
{
    std::string body;
    for (int i = 0; i < 50; ++i) body += "<w:p><w:r><w:t>abcdefghi</w:t></w:r></w:p>";
    const auto path = docx(body);
    EXPECT_EQ(read_preview(path, 12), U"abcdefghi\nab");
    EXPECT_EQ(read_preview(path, 10), U"abcdefghi"); // 9 + 1 reaches the limit
    EXPECT_EQ(read_preview(path, 9), U"abcdefghi");
}

// Symbols from a symbol font (w:sym, or text in such a font, whose codes
// sit in the private-use area) show as the characters the font draws, or as
// U+FFFD where no simple table says which; never as boxes no font draws.
TEST_F(ReadPreview, SymbolFontCharactersShowAsTheirCharacters)
{
    const auto symbol_run = [](const std::string& font, const std::string& text) {
        return "<w:r><w:rPr><w:rFonts w:ascii=\"" + font + "\" w:hAnsi=\"" + font + "\"/></w:rPr><w:t>" + text +
               "</w:t></w:r>";
    };
    struct Case {
        const char* name;
        std::string runs;
        std::u32string shown;
        std::optional<std::u32string> written = std::nullopt; // the text written out, where it differs
    };
    const Case cases[] = {
        {"w:sym in Symbol, private-use code", "<w:r><w:sym w:font=\"Symbol\" w:char=\"F0DA\"/></w:r>", U"∨"},
        {"w:sym in Symbol, the font's own code", "<w:r><w:sym w:font=\"Symbol\" w:char=\"00B7\"/></w:r>", U"•"},
        {"w:sym in Symbol, a Greek letter", "<w:r><w:t>x</w:t><w:sym w:font=\"symbol\" w:char=\"F061\"/></w:r>", U"xα"},
        {"w:sym in Wingdings, a check mark", "<w:r><w:sym w:font=\"Wingdings\" w:char=\"F0FC\"/></w:r>", U"✓"},
        {"w:sym in Wingdings, no simple equivalent", "<w:r><w:sym w:font=\"Wingdings\" w:char=\"F021\"/></w:r>",
         U"\uFFFD"},
        {"w:sym in another font", "<w:r><w:sym w:font=\"Webdings\" w:char=\"F0AB\"/></w:r>", U"\uFFFD"},
        {"w:sym without a readable code", "<w:r><w:sym w:font=\"Symbol\" w:char=\"zz\"/></w:r>", U"\uFFFD"},
        {"text in Symbol", symbol_run("Symbol", "\xEF\x81\xA1\xEF\x81\xA2 \xEF\x83\x9E"), U"αβ ⇒"},
        {"text in Wingdings", symbol_run("Wingdings", "\xEF\x81\xAC"), U"●"},
        {"private-use text in an ordinary font", "<w:r><w:t>a\xEF\x80\xA8</w:t></w:r>", U"a\uFFFD", U"a\uF028"},
        {"private-use text in Symbol with no character", symbol_run("Symbol", "\xEF\x82\x80"), U"\uFFFD", U"\uF080"},
        {"ordinary text in Symbol stays as written", symbol_run("Symbol", "a"), U"a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_preview(docx("<w:p>" + c.runs + "</w:p>")), c.shown) << c.name;
        const XmlTree tree = parse_xml(test::document_xml("<w:p>" + c.runs + "</w:p>"));
        const std::vector<xmlNode*> paragraphs = shown_paragraphs(tree.root);
        ASSERT_EQ(paragraphs.size(), 1u) << c.name;
        EXPECT_EQ(paragraph_text(paragraphs[0]), c.written.value_or(c.shown)) << c.name;
    }
}

TEST_F(ReadPreview, WordRefusals)
{
    const std::string strict =
        R"(<w:document xmlns:w="http://purl.oclc.org/ooxml/wordprocessingml/main"><w:body/></w:document>)";
    auto entries = test::minimal_docx("");
    entries[2].data = strict;
    test::write_raw_zip(dir / "strict.docx", entries);
    EXPECT_EQ(message_of(dir / "strict.docx"), "Este tipo de DOCX no es compatible.");

    entries[2].data = "<w:document";
    test::write_raw_zip(dir / "malformed.docx", entries);
    EXPECT_EQ(message_of(dir / "malformed.docx"), "El DOCX está dañado, cifrado o no es compatible.");

    entries[2] = {"word/document.xml", test::document_xml("<w:p/>"), true, 0, std::nullopt, 7u};
    test::write_raw_zip(dir / "checksum.docx", entries);
    EXPECT_EQ(message_of(dir / "checksum.docx"), "El DOCX está dañado, cifrado o no es compatible.");

    EXPECT_EQ(message_of(dir.write("zip.docx", "PK\3\4 truncated")), "El DOCX está dañado, cifrado o no es compatible.");
    EXPECT_EQ(message_of(dir.write("empty.docx", "")), "El DOCX está dañado, cifrado o no es compatible.");
    entries = test::minimal_docx("");
    entries.push_back({"word/vbaProject.bin", "x"});
    test::write_raw_zip(dir / "macro.docx", entries);
    EXPECT_EQ(message_of(dir / "macro.docx"), "No se admiten documentos con macros o firmas digitales.");
}

TEST_F(ReadPreview, TextDecodingRules)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::u32string text;
    };
    const Case cases[] = {
        {"windows line ends", "a\r\nb\r\n", U"a\nb\n"},
        {"lone carriage returns", "a\rb\r\rc", U"a\nb\n\nc"},
        {"byte-order mark dropped once", "\xEF\xBB\xBF\xEF\xBB\xBFx", U"\uFEFFx"},
        {"accents", "ni\xC3\xB1o", U"niño"},
        {"empty", "", U""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_preview(dir.write("t.txt", c.bytes)), c.text);
    }
}

TEST_F(ReadPreview, TextLimitAndInvalidUtf8)
{
    const char* utf8 = "Guarda el documento de texto con codificación UTF-8.";
    EXPECT_EQ(message_of(dir.write("latin1.txt", "Chamber\xED")), utf8);
    EXPECT_EQ(message_of(dir.write("surrogate.md", "\xED\xA0\x80")), utf8);
    EXPECT_EQ(message_of(dir.write("overlong.txt", "\xC0\xAF")), utf8);
    EXPECT_EQ(message_of(dir.write("truncated.txt", "ab\xE2\x82")), utf8);
    // Decoding stops at the limit: a fault past it is not read.
    EXPECT_EQ(read_preview(dir.write("late.txt", std::string(7000, 'a') + "\xFF"), 6000),
              std::u32string(6000, U'a'));
    EXPECT_EQ(read_preview(dir.write("crlf.txt", std::string(3, '\r') + "\n"), 3), U"\n\n\n");
    std::string wide;
    for (int i = 0; i < 7000; ++i) wide += "\xF0\x9F\x98\x80";
    EXPECT_EQ(read_preview(dir.write("wide.txt", wide), 6000).size(), 6000u);
}

TEST_F(ReadPreview, SizeLimitAndMissingFile)
{
    const auto big = dir / "big.txt";
    std::filesystem::resize_file(dir.write("big.txt", ""), MAX_INPUT_BYTES + 1);
    EXPECT_EQ(message_of(big), "El archivo supera el límite de 32 MB.");
    std::filesystem::resize_file(big, MAX_INPUT_BYTES);
    EXPECT_EQ(read_preview(big, 3), std::u32string(3, U'\0'));
    EXPECT_THROW(read_preview(dir / "missing.txt"), std::filesystem::filesystem_error);
    EXPECT_THROW(read_preview(dir / "missing.docx"), std::filesystem::filesystem_error);
}

} // namespace
} // namespace vorlin::docx
