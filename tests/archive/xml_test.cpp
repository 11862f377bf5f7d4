#include "archive/xml.h"

#include "core/errors.h"
#include "core/limits.h"
#include "support/address_cap.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vorlin {
namespace {

void expect_refusal(const std::string& data, const char* message)
{
    try {
        parse_xml(data);
        ADD_FAILURE() << "accepted";
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), message);
    }
}

TEST(ParseXml, RefusesEveryDocumentTypeDeclaration)
{
    const char* dtd = "No se admiten documentos XML con DTD.";
    const std::string cases[] = {
        "<!DOCTYPE a><a/>",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE a [ ]><a/>",
        "<!DOCTYPE a SYSTEM \"http://example.invalid/a.dtd\"><a/>",
        "<!DOCTYPE a PUBLIC \"-//x//y\" \"file:///etc/passwd\"><a/>",
        "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>",
    };
    for (const std::string& data : cases) {
        SCOPED_TRACE(data);
        expect_refusal(data, dtd);
    }
}

TEST(ParseXml, NeverExpandsEntitiesOfARefusedDeclaration)
{
    // A billion laughs: expanding it would take minutes and gigabytes.
    std::string bomb = "<!DOCTYPE lolz [<!ENTITY lol \"lollollollollollollollollollol\">";
    std::string previous = "lol";
    for (int level = 1; level <= 9; ++level) {
        const std::string name = "lol" + std::to_string(level);
        bomb += "<!ENTITY " + name + " \"";
        for (int i = 0; i < 10; ++i) bomb += "&" + previous + ";";
        bomb += "\">";
        previous = name;
    }
    bomb += "]><lolz>&" + previous + ";</lolz>";
    const auto start = std::chrono::steady_clock::now();
    expect_refusal(bomb, "No se admiten documentos XML con DTD.");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ParseXml, SizeLimitOnActualBytes)
{
    const std::string open = "<a>";
    const std::string close = "</a>";
    std::string exact = open + std::string(MAX_XML - open.size() - close.size(), 'x') + close;
    ASSERT_EQ(exact.size(), MAX_XML);
    EXPECT_NO_THROW(parse_xml(exact));
    exact.insert(3, "x");
    expect_refusal(exact, "Una parte XML supera el límite de 16 MB.");
}

TEST(ParseXml, ElementsWithTooManyAttributesAreRefusedBeforeParsing)
{
    test::cap_address_space(std::size_t(1) << 30);
    const auto attributes = [](std::size_t count, const std::string& name) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) out += " " + name + std::to_string(i) + "=\"v\"";
        return out;
    };
    const char* refusal = "Una parte XML tiene un elemento con demasiados atributos.";
    // 400,000 attributes on one run (a 2 MB part) and 200,000 namespace
    // declarations on the root: minutes of parsing, refused at once.
    expect_refusal("<w:document xmlns:w=\"urn:w\"><w:r" + attributes(400'000, "a") + "/></w:document>", refusal);
    expect_refusal("<w:document xmlns:w=\"urn:w\"" + attributes(200'000, "xmlns:n") + "/>", refusal);
    // The bound itself, and what does not count: values, text, comments.
    EXPECT_NO_THROW(parse_xml("<a" + attributes(MAX_ATTRIBUTES, "a") + "/>"));
    expect_refusal("<a" + attributes(MAX_ATTRIBUTES + 1, "a") + "/>", refusal);
    EXPECT_NO_THROW(parse_xml("<a v=\"" + std::string(5000, '=') + "\">" + std::string(5000, '=') + "<!--" +
                              attributes(2000, "c") + "--><![CDATA[" + attributes(2000, "d") + "]]></a>"));
}

TEST(ParseXml, LargeWellFormedPartsWithinTheLimitAreRead)
{
    // About 15 MB of ordinary paragraphs: the parser's own input limits must
    // not refuse what ours admit.
    std::string data = "<w:document xmlns:w=\"urn:w\"><w:body>";
    const std::string paragraph = "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">Párrafo de prueba "
                                  "con algo de texto corriente.</w:t></w:r></w:p>";
    while (data.size() + paragraph.size() < 15'000'000) data += paragraph;
    data += "</w:body></w:document>";
    EXPECT_NO_THROW(parse_xml(data));
}

TEST(ParseXml, CancellationReachesTheParser)
{
    // A part of half a million elements: the question is asked while the
    // parser runs, and "yes" ends the parse (tree and scan alike) there.
    std::string data = "<a>";
    for (int i = 0; i < 500'000; ++i) data += "<b/>";
    data += "</a>";
    int asked = 0;
    EXPECT_NO_THROW(parse_xml(data, MAX_XML, [&] { return ++asked < 0; }));
    EXPECT_GE(asked, 500'000 / 256);
    for (const int stop_at : {1, 2, asked / 2}) {
        SCOPED_TRACE(stop_at);
        int questions = 0;
        EXPECT_THROW(parse_xml(data, MAX_XML, [&] { return ++questions >= stop_at; }), Cancelled);
        EXPECT_EQ(questions, stop_at);
        struct Count : XmlEvents {
            int elements = 0;
            void start(xmlParserCtxt*, const XmlElement&) override { ++elements; }
            void end(xmlParserCtxt*, const XmlElement&) override {}
        } count;
        questions = 0;
        EXPECT_THROW(scan_xml(data, count, [&] { return ++questions >= stop_at; }), Cancelled);
        EXPECT_LT(count.elements, 500'000);
    }
}

TEST(ParseXml, MalformedIsASyntaxErrorNotAConversionError)
{
    for (const std::string data : {"", "<a>", "<a></b>", "<a>&undefined;</a>", "<a/><b/>", "no xml"}) {
        SCOPED_TRACE(data);
        EXPECT_THROW(parse_xml(data), XmlSyntaxError);
    }
}

TEST(ParseXml, KeepsWhitespaceCommentsAndFoldsCdata)
{
    const XmlTree tree = parse_xml("<a> <!--c--><?pi x?><b><![CDATA[<x>&]]></b></a>");
    const xmlNode* node = tree.root->children;
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->type, XML_TEXT_NODE);
    EXPECT_EQ(node->next->type, XML_COMMENT_NODE);
    EXPECT_EQ(node->next->next->type, XML_PI_NODE);
    const xmlNode* b = node->next->next->next;
    EXPECT_EQ(b->children->type, XML_TEXT_NODE);
    EXPECT_EQ(text_content(b), "<x>&");
}

TEST(ParseXml, EncodingFromDeclarationAndByteOrderMark)
{
    EXPECT_EQ(text_content(parse_xml("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xF1</a>").root), "ñ");
    EXPECT_EQ(text_content(parse_xml("\xEF\xBB\xBF<a>\xC3\xB1</a>").root), "ñ");
}

} // namespace
} // namespace vorlin
