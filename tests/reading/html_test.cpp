/*
 * Compares the HTML made from small WordprocessingML fragments with the exact text expected. Most
 * cases go through body, which wraps a fragment in a document part, parses it and renders the
 * tree. The last tests cover the page frame around that body and the route from a file on disk, so
 * the three steps of reading, rendering and framing are each seen at work.
 */
#include "reading/html.h"

#include "archive/xml.h"
#include "support/raw_zip.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace vorlin::html {
namespace {

// Gives the rendered content alone, without the page frame, so that the cases stay short. The tree
// lives until the string has been built.
std::string body(const std::string& inner)
{
    const XmlTree tree = parse_xml(test::document_xml(inner));
    return render(tree.root);
}

TEST(HtmlRender, Rules)
{
    struct Case {
        const char* name;
        // The XML placed inside the document body.
        std::string in;
        // Compared byte for byte, line ends included: paragraphs, headings and page rules end with
        // one, a table does not.
        std::string out;
    };
    // The heading case shows how a style name becomes a level: "Heading2" and "heading6" give h2
    // and h6, and a bare "3" gives h3, while "Heading7", "Title" and "heading" without a digit
    // stay plain paragraphs. In the off-value case "0" and "false" turn bold off but "False"
    // leaves it on. Bold text next to a page break is closed before the rule and opened again
    // after it, so no mark spans two blocks.
    const Case cases[] = {
        {"no paragraphs", "", ""},
        {"empty paragraph keeps its height", "<w:p/>", "<p><br></p>\n"},
        {"numbered paragraph without text", "<w:p><w:pPr><w:numPr/></w:pPr></w:p>", "<p>\xE2\x80\xA2 </p>\n"},
        {"bold, italic and underline nest in order",
         "<w:p><w:r><w:rPr><w:u w:val=\"single\"/><w:i/><w:b/></w:rPr><w:t>x</w:t></w:r></w:p>",
         "<p><u><em><strong>x</strong></em></u></p>\n"},
        {"off values are case-sensitive",
         "<w:p><w:r><w:rPr><w:b w:val=\"0\"/></w:rPr><w:t>a</w:t></w:r><w:r><w:rPr><w:b w:val=\"false\"/></w:rPr>"
         "<w:t>b</w:t></w:r><w:r><w:rPr><w:b w:val=\"False\"/></w:rPr><w:t>c</w:t></w:r></w:p>",
         "<p>ab<strong>c</strong></p>\n"},
        {"a bold run without text", "<w:p><w:r><w:rPr><w:b/></w:rPr></w:r></w:p>", "<p><strong></strong></p>\n"},
        {"escaping, tabs and breaks",
         "<w:p><w:r><w:t>a &lt;b&gt; &amp; \"c\" 'd'</w:t><w:tab/><w:br/><w:cr/></w:r></w:p>",
         "<p>a &lt;b&gt; &amp; &quot;c&quot; &#x27;d&#x27;\t<br><br></p>\n"},
        {"images become notes, alternatives each once",
         "<w:p><w:r><mc:AlternateContent xmlns:mc=\"urn:mc\"><mc:Choice><w:drawing><w:t>no</w:t></w:drawing>"
         "</mc:Choice><mc:Fallback><w:pict/></mc:Fallback></mc:AlternateContent></w:r></w:p>",
         "<p><span class=\"note\">[Imagen u objeto: consultar el DOCX]</span><span class=\"note\">[Imagen u objeto: "
         "consultar el DOCX]</span></p>\n"},
        {"deletions and field codes disappear, insertions and results stay",
         "<w:p><w:del><w:r><w:t>viejo</w:t></w:r></w:del><w:ins><w:r><w:t>nuevo</w:t></w:r></w:ins>"
         "<w:r><w:instrText>PAGE</w:instrText></w:r><w:r><w:t>7</w:t></w:r></w:p>",
         "<p>nuevo7</p>\n"},
        {"headings 1 to 6 only",
         "<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/></w:pPr></w:p><w:p><w:pPr><w:pStyle w:val=\"heading6\"/></w:pPr>"
         "</w:p><w:p><w:pPr><w:pStyle w:val=\"Heading7\"/></w:pPr></w:p><w:p><w:pPr><w:pStyle w:val=\"Title\"/>"
         "</w:pPr></w:p><w:p><w:pPr><w:pStyle w:val=\"3\"/></w:pPr></w:p><w:p><w:pPr><w:pStyle w:val=\"heading\"/>"
         "</w:pPr></w:p>",
         "<h2><br></h2>\n<h6><br></h6>\n<p><br></p>\n<p><br></p>\n<h3><br></h3>\n<p><br></p>\n"},
        {"tables, headings in cells, transparent content controls",
         "<w:tbl><w:tblPr/><w:tr><w:sdt><w:sdtContent><w:tc><w:tcPr/><w:p><w:pPr><w:pStyle w:val=\"Heading1\"/>"
         "</w:pPr><w:r><w:t>T</w:t></w:r></w:p></w:tc></w:sdtContent></w:sdt></w:tr></w:tbl>",
         "<table><tr><td><h1>T</h1>\n</td></tr></table>"},
        {"a page break cuts the paragraph, marks closed on each side",
         "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>a</w:t><w:br w:type=\"page\"/><w:t>b</w:t></w:r></w:p>",
         "<p><strong>a</strong></p>\n<hr class=\"page\">\n<p><strong>b</strong></p>\n"},
        {"a page break alone or first leaves no empty paragraph",
         "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p><w:p><w:r><w:br w:type=\"page\"/><w:t>c</w:t></w:r></w:p>",
         "<hr class=\"page\">\n<hr class=\"page\">\n<p>c</p>\n"},
        {"text outside w:t and elements of other namespaces",
         "<w:p><w:r><x:t xmlns:x=\"urn:x\">no</x:t><x:rPr xmlns:x=\"urn:x\"><w:t>tampoco</w:t></x:rPr></w:r></w:p>",
         "<p><br></p>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(body(c.in), c.out);
    }
}

TEST(HtmlDocument, FrameIsTenLinesThenTheBody)
{
    const std::string page = html_document("");
    // With an empty body each line end counted belongs to the frame.
    EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 10);
    EXPECT_TRUE(page.starts_with("<!doctype html>\n<html lang=\"es\"><head><meta charset=\"utf-8\">\n"));
    // The policy blocks what is not listed, so the page loads nothing from outside; inline styles
    // have to be allowed because the style sheet is part of the page.
    EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                        "style-src 'unsafe-inline'\">\n"),
              std::string::npos);
    EXPECT_NE(page.find("<title>Documento \xC2\xB7 Vorlin Reader</title>\n"), std::string::npos);
    // The two braces before the closing tag end a nested rule, and the body follows with nothing
    // in between.
    EXPECT_TRUE(page.ends_with("}}</style>\n</head><body></body></html>"));
}

TEST(HtmlDocument, RenderDocxReadsThePreparedFile)
{
    test::TempDir dir;
    test::write_raw_zip(dir / "c.docx", test::minimal_docx("<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>La</w:t></w:r></w:p>"));
    // Only the end is compared; the frame in front of it has its own test above.
    EXPECT_TRUE(render_docx(dir / "c.docx").ends_with("<body><p><strong>La</strong></p>\n</body></html>"));
}

} // namespace
} // namespace vorlin::html
