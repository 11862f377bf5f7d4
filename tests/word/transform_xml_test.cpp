#include "word/docx.h"

#include "core/utf8.h"
#include "support/raw_zip.h"

#include <gtest/gtest.h>

namespace vorlin::docx {
namespace {

const std::string NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

std::string part(const std::string& body)
{
    return "<w:document xmlns:w=\"" + NS + "\"><w:body>" + body + "</w:body></w:document>";
}

// The body of the transformed part, as serialised.
std::string body_of(const std::string& data)
{
    const auto open = data.find("<w:body>");
    const auto close = data.rfind("</w:body>");
    return data.substr(open + 8, close - open - 8);
}

std::string transform_body(const std::string& body, const Options& options = Options())
{
    return body_of(transform_xml(part(body), options).data);
}

const std::string B = "<w:rPr><w:b w:val=\"1\"/><w:bCs w:val=\"1\"/></w:rPr>";

std::string t(const std::string& text) { return "<w:t xml:space=\"preserve\">" + text + "</w:t>"; }

TEST(SplitRun, TheRulesOfSplitting)
{
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const std::string fonts_i = "<w:rPr><w:rFonts w:ascii=\"A\"/><w:i/></w:rPr>";
    const std::string fonts_bold_i = "<w:rPr><w:rFonts w:ascii=\"A\"/><w:b w:val=\"1\"/><w:bCs w:val=\"1\"/><w:i/></w:rPr>";
    const Case cases[] = {
        {"properties cloned, bold placed after the fonts",
         "<w:p><w:r>" + fonts_i + "<w:t>La información</w:t></w:r></w:p>",
         "<w:p><w:r>" + fonts_bold_i + t("L") + "</w:r><w:r>" + fonts_i + t("a ") + "</w:r><w:r>" + fonts_bold_i +
             t("infor") + "</w:r><w:r>" + fonts_i + t("mación") + "</w:r></w:p>"},
        {"a tab is a space and travels in the plain run",
         "<w:p><w:r><w:t>Hola</w:t><w:tab/><w:t>mundo</w:t></w:r></w:p>",
         "<w:p><w:r>" + B + t("Ho") + "</w:r><w:r>" + t("la") + "<w:tab/></w:r><w:r>" + B + t("mu") + "</w:r><w:r>" +
             t("ndo") + "</w:r></w:p>"},
        {"a run emphasised in full becomes one bold run",
         "<w:p><w:r><w:rPr><w:i/></w:rPr><w:t>y</w:t></w:r></w:p>",
         "<w:p><w:r><w:rPr><w:b w:val=\"1\"/><w:bCs w:val=\"1\"/><w:i/></w:rPr>" + t("y") + "</w:r></w:p>"},
        {"an explicit bold off becomes on in bold pieces only",
         "<w:p><w:r><w:rPr><w:b w:val=\"0\"/></w:rPr><w:t>año</w:t></w:r></w:p>",
         "<w:p><w:r><w:rPr><w:b w:val=\"1\"/><w:bCs w:val=\"1\"/></w:rPr>" + t("añ") +
             "</w:r><w:r><w:rPr><w:b w:val=\"0\"/></w:rPr>" + t("o") + "</w:r></w:p>"},
        {"a bare w:b gains its value; w:bCs follows it",
         "<w:p><w:r><w:rPr><w:rStyle w:val=\"S\"/><w:b/><w:sz w:val=\"20\"/></w:rPr><w:t>x</w:t></w:r></w:p>",
         "<w:p><w:r><w:rPr><w:rStyle w:val=\"S\"/><w:b w:val=\"1\"/><w:bCs w:val=\"1\"/><w:sz w:val=\"20\"/></w:rPr>" +
             t("x") + "</w:r></w:p>"},
        {"style only: bold right after it",
         "<w:p><w:r><w:rPr><w:rStyle w:val=\"S\"/></w:rPr><w:t>x</w:t></w:r></w:p>",
         "<w:p><w:r><w:rPr><w:rStyle w:val=\"S\"/><w:b w:val=\"1\"/><w:bCs w:val=\"1\"/></w:rPr>" + t("x") +
             "</w:r></w:p>"},
        {"run attributes are copied to every new run",
         "<w:p><w:r w:rsidR=\"00A1\"><w:t>ab</w:t></w:r></w:p>",
         "<w:p><w:r w:rsidR=\"00A1\">" + B + t("a") + "</w:r><w:r w:rsidR=\"00A1\">" + t("b") + "</w:r></w:p>"},
        {"non-text children appear once, in place, in plain runs",
         "<w:p><w:r><w:t>ab</w:t><w:br/><w:footnoteReference w:id=\"1\"/><w:drawing><x/></w:drawing>"
         "<w:t>cd</w:t></w:r></w:p>",
         "<w:p><w:r>" + B + t("a") + "</w:r><w:r>" + t("b") +
             "<w:br/><w:footnoteReference w:id=\"1\"/><w:drawing><x/></w:drawing></w:r><w:r>" + B + t("c") +
             "</w:r><w:r>" + t("d") + "</w:r></w:p>"},
        {"runs without emphasis keep their exact form",
         "<w:p><w:r><w:t>1</w:t></w:r><w:r w:x=\"1\"><w:rPr><w:i/></w:rPr><w:tab/></w:r><w:r/></w:p>",
         "<w:p><w:r><w:t>1</w:t></w:r><w:r w:x=\"1\"><w:rPr><w:i/></w:rPr><w:tab/></w:r><w:r/></w:p>"},
        {"a word across two runs: the first bold, the second untouched",
         "<w:p><w:r><w:rPr><w:i/></w:rPr><w:t>infor</w:t></w:r><w:r><w:t>mación</w:t></w:r></w:p>",
         "<w:p><w:r><w:rPr><w:b w:val=\"1\"/><w:bCs w:val=\"1\"/><w:i/></w:rPr>" + t("infor") +
             "</w:r><w:r><w:t>mación</w:t></w:r></w:p>"},
        {"a combining mark in the next run stays with its letter",
         "<w:p><w:r><w:t>an</w:t></w:r><w:r><w:t>\xCC\x83o</w:t></w:r></w:p>",
         "<w:p><w:r>" + B + t("an") + "</w:r><w:r>" + B + t("\xCC\x83") + "</w:r><w:r>" + t("o") + "</w:r></w:p>"},
        {"white space between children and after the run is kept",
         "<w:p>\n <w:r>\n  <w:br/>\n  <w:t>ab</w:t>\n </w:r>\n</w:p>",
         "<w:p>\n <w:r><w:br/>\n  </w:r><w:r>" + B + t("a") + "</w:r><w:r>" + t("b") + "</w:r>\n</w:p>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transform_body(c.in), c.out);
    }
}

TEST(TransformXml, SkipsFieldRevisionAndContentControlParagraphs)
{
    const std::string plain = "<w:p><w:r><w:t>texto</w:t></w:r></w:p>";
    struct Case {
        const char* name;
        std::string paragraphs; // every paragraph here must be skipped
        int skipped;
    };
    const Case cases[] = {
        {"simple field", "<w:p><w:fldSimple w:instr=\"PAGE\"><w:r><w:t>1</w:t></w:r></w:fldSimple><w:r><w:t>pág</w:t></w:r></w:p>", 1},
        {"complex field across paragraphs",
         "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>TOC</w:instrText></w:r>"
         "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>uno</w:t></w:r></w:p>"
         "<w:p><w:r><w:t>dos</w:t></w:r></w:p>"
         "<w:p><w:r><w:t>tres</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>",
         3},
        {"insertion", "<w:p><w:ins><w:r><w:t>nuevo</w:t></w:r></w:ins></w:p>", 1},
        {"deletion", "<w:p><w:del><w:r><w:delText>viejo</w:delText></w:r></w:del><w:r><w:t>resto</w:t></w:r></w:p>", 1},
        {"revision on the paragraph mark",
         "<w:p><w:pPr><w:rPr><w:ins w:id=\"1\"/></w:rPr></w:pPr><w:r><w:t>marca</w:t></w:r></w:p>", 1},
        {"inside a content control", "<w:sdt><w:sdtContent><w:p><w:r><w:t>control</w:t></w:r></w:p></w:sdtContent></w:sdt>", 1},
        {"a text box whose content has a field",
         "<w:p><w:r><w:t>caja</w:t><w:pict><w:txbxContent><w:p><w:fldSimple w:instr=\"DATE\"/>"
         "<w:r><w:t>hoy</w:t></w:r></w:p></w:txbxContent></w:pict></w:r></w:p>",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TransformedPart result = transform_xml(part(plain + c.paragraphs + plain), Options());
        EXPECT_EQ(result.skipped, c.skipped);
        EXPECT_EQ(result.words, 2);
        // Skipped paragraphs come out byte for byte.
        EXPECT_NE(body_of(result.data).find(c.paragraphs), std::string::npos) << body_of(result.data);
    }
}

TEST(TransformXml, FieldWithoutEndSkipsTheRestOfThePart)
{
    const TransformedPart result = transform_xml(
        part("<w:p><w:r><w:t>antes</w:t></w:r></w:p><w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r></w:p>"
             "<w:p><w:r><w:t>después</w:t></w:r></w:p><w:p><w:r><w:t>final</w:t></w:r></w:p>"),
        Options());
    EXPECT_EQ(result.skipped, 3);
    EXPECT_EQ(result.words, 1);
}

TEST(TransformXml, TextBoxesInBothFormsAreEmphasised)
{
    const std::string body =
        "<w:p><w:r><mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
        "<mc:Choice Requires=\"wps\"><w:drawing><wps:txbx xmlns:wps=\"urn:wps\"><w:txbxContent><w:p><w:r><w:t>caja</w:t>"
        "</w:r></w:p></w:txbxContent></wps:txbx></w:drawing></mc:Choice><mc:Fallback><w:pict><v:textbox "
        "xmlns:v=\"urn:schemas-microsoft-com:vml\"><w:txbxContent><w:p><w:r><w:t>caja</w:t></w:r></w:p>"
        "</w:txbxContent></v:textbox></w:pict></mc:Fallback></mc:AlternateContent><w:t>fuera</w:t></w:r></w:p>";
    const TransformedPart result = transform_xml(part(body), Options());
    EXPECT_EQ(result.words, 2); // caja and fuera: the box counts once, as a reader sees it
    const std::string out = body_of(result.data);
    // Both copies of the box, carried inside the plain run of the split holder.
    std::size_t boxes = 0;
    for (std::size_t at = 0; (at = out.find(B + t("ca"), at)) != std::string::npos; ++at) ++boxes;
    EXPECT_EQ(boxes, 2u) << out;
    EXPECT_NE(out.find(B + t("fu")), std::string::npos);
    EXPECT_EQ(out.find("<w:t>caja</w:t>"), std::string::npos);
}

TEST(TransformXml, SerialisationKeepsPrefixesAndDeclarations)
{
    const std::string source = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- antes -->\n"
                               "<x:document xmlns:x=\"" + NS + "\" xmlns:unused=\"urn:u\"><x:body>"
                               "<x:p><x:r><x:t>Hola &amp; &lt;adiós&gt;</x:t></x:r></x:p></x:body></x:document>";
    const std::string out = transform_xml(source, Options()).data;
    EXPECT_EQ(out, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                   "<x:document xmlns:x=\"" + NS + "\" xmlns:unused=\"urn:u\"><x:body><x:p>"
                   "<x:r><x:rPr><x:b x:val=\"1\"/><x:bCs x:val=\"1\"/></x:rPr><x:t xml:space=\"preserve\">Ho</x:t></x:r>"
                   "<x:r><x:t xml:space=\"preserve\">la &amp; &lt;</x:t></x:r>"
                   "<x:r><x:rPr><x:b x:val=\"1\"/><x:bCs x:val=\"1\"/></x:rPr><x:t xml:space=\"preserve\">ad</x:t></x:r>"
                   "<x:r><x:t xml:space=\"preserve\">iós&gt;</x:t></x:r></x:p></x:body></x:document>");
}

TEST(TransformXml, NamespacesDeclaredOnTheRunAreCopiedNotDangling)
{
    const std::string body = "<w:p><w:r xmlns:v=\"urn:v\" v:a=\"1\"><w:t>ab</w:t><w:pict><v:shape/></w:pict></w:r></w:p>";
    EXPECT_EQ(transform_body(body),
              "<w:p><w:r xmlns:v=\"urn:v\" v:a=\"1\">" + B + t("a") + "</w:r><w:r xmlns:v=\"urn:v\" v:a=\"1\">" +
                  t("b") + "<w:pict><v:shape/></w:pict></w:r></w:p>");
}

TEST(TransformXml, WordLimitPerPart)
{
    std::string words;
    for (int i = 0; i < 100'000; ++i) words += "a ";
    EXPECT_EQ(transform_xml(part("<w:p><w:r><w:t>" + words + "</w:t></w:r></w:p>"), Options()).words, 100'000);
    try {
        transform_xml(part("<w:p><w:r><w:t>" + words + "a</w:t></w:r></w:p>"), Options());
        ADD_FAILURE();
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), "El documento supera el límite de 100.000 palabras por parte XML.");
    }
}

TEST(TransformXml, CopiesOfHeavyPropertiesCannotBlowUpThePart)
{
    // 2 KB of properties on one run of 5,000 words: 10,000 copies would make
    // 20 MB, more than any part may have, so the part is refused up front.
    const std::string heavy = "<w:rPr><w:rFonts w:ascii=\"" + std::string(2000, 'F') + "\"/></w:rPr>";
    std::string words;
    for (int i = 0; i < 5'000; ++i) words += "ab ";
    try {
        transform_xml(part("<w:p><w:r>" + heavy + "<w:t>" + words + "</w:t></w:r></w:p>"), Options());
        ADD_FAILURE() << "transformed";
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), "Una parte XML supera el límite de 16 MB.");
    }
    words.resize(3 * 1'000);
    EXPECT_EQ(transform_xml(part("<w:p><w:r>" + heavy + "<w:t>" + words + "</w:t></w:r></w:p>"), Options()).words,
              1'000);
}

TEST(TransformXml, CancellationBeforeParagraphsAndEvery1024Intervals)
{
    std::string words;
    for (int i = 0; i < 3000; ++i) words += "a ";
    int calls = 0;
    transform_xml(part("<w:p><w:r><w:t>" + words + "</w:t></w:r></w:p><w:p/>"), Options(), [&] {
        ++calls;
        return false;
    });
    EXPECT_EQ(calls, 2 + 3); // two paragraphs; intervals 0, 1024 and 2048
    EXPECT_THROW(transform_xml(part("<w:p/>"), Options(), [] { return true; }), Cancelled);
}

TEST(TransformXml, ParagraphTextIsUnchanged)
{
    const std::string body = "<w:p><w:r><w:t>Hola</w:t><w:tab/><w:t>mundo</w:t></w:r><w:hyperlink><w:r><w:rPr><w:i/>"
                             "</w:rPr><w:t xml:space=\"preserve\"> enlace  largo</w:t></w:r></w:hyperlink></w:p>";
    const XmlTree before = parse_xml(part(body));
    const XmlTree after = parse_xml(transform_xml(part(body), Options()).data);
    EXPECT_EQ(paragraph_text(all_paragraphs(before.root)[0]), paragraph_text(all_paragraphs(after.root)[0]));
}

} // namespace
} // namespace vorlin::docx
