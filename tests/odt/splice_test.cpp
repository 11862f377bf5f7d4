#include "odt/splice.h"

#include "archive/xml.h"
#include "odt/ours.h"

#include <gtest/gtest.h>

#include <regex>

namespace vorlin::odt {
namespace {

constexpr const char* ROOT_NAMESPACES =
    R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
    R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
    R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
    R"(xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" )"
    R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" )"
    R"(xmlns:dc="http://purl.org/dc/elements/1.1/")";

std::string content(const std::string& text, const std::string& styles = "<office:automatic-styles></office:automatic-styles>",
                    const char* namespaces = ROOT_NAMESPACES)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content ") + namespaces + ">" +
           styles + "<office:body><office:text>" + text + "</office:text></office:body></office:document-content>";
}

// The part as a reader sees our emphasis: each of our spans as [text], every
// other tag taken out, references left as written.
std::string marked(const std::string& xml, const std::string& style, const std::string& prefix = "text")
{
    const std::string open = "<" + prefix + ":span " + prefix + ":style-name=\"" + style + "\">";
    const std::string close = "</" + prefix + ":span>";
    std::string out;
    std::size_t at = xml.find("<" + std::string("office:body>"));
    if (at == std::string::npos) at = 0;
    while (at < xml.size()) {
        if (xml.compare(at, open.size(), open) == 0) {
            const std::size_t end = xml.find(close, at);
            out += "[" + xml.substr(at + open.size(), end - at - open.size()) + "]";
            at = end + close.size();
        } else if (xml[at] == '<') {
            at = xml.find('>', at) + 1;
        } else {
            out += xml[at++];
        }
    }
    return out;
}

// The part with our spans and our style taken out again: the source's bytes.
std::string unmarked(std::string xml, const std::string& style, const std::string& prefix = "text")
{
    const std::string open = "<" + prefix + ":span " + prefix + ":style-name=\"" + style + "\">";
    const std::string close = "</" + prefix + ":span>";
    for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at)) {
        xml.erase(at, open.size());
        xml.erase(xml.find(close, at), close.size());
    }
    const std::regex ours("<[a-z]+:style[^>]*:name=\"" + style + "\".*?</[a-z]+:style>");
    return std::regex_replace(xml, ours, "");
}

TEST(Splice, StructuresOfTheTextBody)
{
    struct Case {
        const char* what;
        std::string text;       // inside office:text
        std::string shown;      // marked()
        std::int64_t words, left_alone;
    };
    const Case cases[] = {
        {"a paragraph", "<text:p>Hola mundo</text:p>", "[Ho]la [mu]ndo", 2, 0},
        {"a heading", "<text:h text:outline-level=\"1\">Título</text:h>", "[Tít]ulo", 1, 0},
        {"a word across spans", "<text:p>H<text:span text:style-name=\"T1\">ola</text:span></text:p>", "[H][o]la", 1, 0},
        {"a word across a link and a bookmark",
         "<text:p><text:a xlink:href=\"#x\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">in</text:a><text:bookmark "
         "text:name=\"b\"/>formación</text:p>",
         "[in][for]mación", 1, 0},
        {"a soft page break inside a word", "<text:p>pala<text:soft-page-break/>bra</text:p>", "[pal]abra", 1, 0},
        {"spaces, tabs and line breaks separate words",
         "<text:p>uno<text:s/>dos<text:tab/>tres<text:line-break/>cuatro</text:p>", "[un]o[do]s[tr]es[cua]tro", 4, 0},
        {"references are characters", "<text:p>R&amp;D caf&#233;</text:p>", "[R]&amp;[D] [ca]f&#233;", 3, 0},
        {"a field leaves its paragraph alone", "<text:p>Hoy es <text:date>1 de enero</text:date></text:p><text:p>Bien</text:p>",
         "Hoy es 1 de enero[Bi]en", 1, 1},
        {"a page number field", "<text:p>Página <text:page-number>3</text:page-number></text:p>", "Página 3", 0, 1},
        {"a cross reference", "<text:p>Ver <text:bookmark-ref text:ref-name=\"b\">arriba</text:bookmark-ref></text:p>",
         "Ver arriba", 0, 1},
        {"a change mark", "<text:p>Hola<text:change text:change-id=\"c1\"/> mundo</text:p>", "Hola mundo", 0, 1},
        {"a note: its citation is not read, its body is its own paragraph",
         "<text:p>dormeur<text:note text:id=\"n1\" text:note-class=\"footnote\"><text:note-citation>1</text:note-citation>"
         "<text:note-body><text:p>nota larga</text:p></text:note-body></text:note> fin</text:p>",
         "[dor]meur1[no]ta [la]rga [fi]n", 4, 0},
        {"a text box in a frame",
         "<text:p>Pie<draw:frame draw:name=\"f\"><draw:text-box><text:p>caja</text:p></draw:text-box></draw:frame></text:p>",
         "[Pi]e[ca]ja", 2, 0},
        {"an index body is the office program's",
         "<text:table-of-content><text:index-body><text:p>Índice</text:p></text:index-body></text:table-of-content>"
         "<text:p>Texto</text:p>",
         "Índice[Te]xto", 1, 0},
        {"tracked changes are not read",
         "<text:tracked-changes><text:changed-region text:id=\"c1\"><text:deletion><text:p>borrado</text:p>"
         "</text:deletion></text:changed-region></text:tracked-changes><text:p>Hola</text:p>",
         "borrado[Ho]la", 1, 0},
        {"an annotation is not read",
         "<text:p>Hola<office:annotation><dc:creator>Ana</dc:creator><text:p>comentario</text:p></office:annotation> "
         "mundo</text:p>",
         "[Ho]laAnacomentario [mu]ndo", 2, 0},
        {"ruby text is not read",
         "<text:p><text:ruby><text:ruby-base>一日</text:ruby-base><text:ruby-text>ついたち</text:ruby-text></text:ruby></text:p>",
         "[一]日ついたち", 1, 0},
        {"tables and lists hold paragraphs",
         "<table:table xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\"><table:table-row><table:table-cell>"
         "<text:p>celda</text:p></table:table-cell></table:table-row></table:table><text:list><text:list-item>"
         "<text:p>punto</text:p></text:list-item></text:list>",
         "[ce]lda[pu]nto", 2, 0},
        {"nothing to emphasise", "<text:p>1234 — 56</text:p>", "1234 — 56", 0, 0},
        {"a comment inside a word ends it", "<text:p>pala<!-- x -->bra</text:p>", "[pa]la[br]a", 2, 0},
        {"an element that binds the paragraph's prefix to another namespace leaves it alone",
         "<text:p>Hola <x:nota xmlns:x=\"urn:otro\" xmlns:text=\"urn:otro\"><text:p>dentro</text:p></x:nota></text:p>"
         "<text:p>Bien</text:p>",
         "Hola dentro[Bi]en", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = content(c.text);
        const Spliced spliced = splice(source, Part::Content, Options(), "V1");
        EXPECT_EQ(marked(spliced.xml, "V1"), c.shown);
        EXPECT_EQ(spliced.words, c.words);
        EXPECT_EQ(spliced.left_alone, c.left_alone);
        EXPECT_EQ(unmarked(spliced.xml, "V1"), source) << "bytes outside ours stay";
        EXPECT_NO_THROW(parse_xml(spliced.xml));
        if (c.words == 0) {
            EXPECT_EQ(spliced.xml, source) << "no style added for nothing";
        }
    }
}

TEST(Splice, OurStyleIsAddedOnceWhereverTheAutomaticStylesAre)
{
    const std::string style =
        "<style:style style:name=\"V1\" style:family=\"text\"><style:text-properties fo:font-weight=\"bold\" "
        "style:font-weight-asian=\"bold\" style:font-weight-complex=\"bold\"/></style:style>";
    struct Case {
        const char* what;
        std::string styles;
        std::string expected; // what stands before office:body in the result
    };
    const Case cases[] = {
        {"among the existing ones", "<office:automatic-styles><style:style style:name=\"P1\"/></office:automatic-styles>",
         "<office:automatic-styles>" + style + "<style:style style:name=\"P1\"/></office:automatic-styles>"},
        {"in an empty element", "<office:automatic-styles/>", "<office:automatic-styles>" + style + "</office:automatic-styles>"},
        {"where there are none", "", "<office:automatic-styles>" + style + "</office:automatic-styles>"},
    };
    for (const Case& c : cases) {
        const Spliced spliced = splice(content("<text:p>Hola</text:p>", c.styles), Part::Content, Options(), "V1");
        const std::size_t root_end = spliced.xml.find('>', spliced.xml.find("<office:document-content")) + 1;
        EXPECT_EQ(spliced.xml.substr(root_end, spliced.xml.find("<office:body>") - root_end), c.expected) << c.what;
    }

    // A document that binds the namespaces to other prefixes (and none to
    // fo) gets its own prefixes, and a declaration of ours where needed.
    const char* other =
        R"(xmlns:o="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
        R"(xmlns:s="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
        R"(xmlns:t="urn:oasis:names:tc:opendocument:xmlns:text:1.0")";
    const std::string source = std::string("<o:document-content ") + other +
                               "><o:automatic-styles/><o:body><o:text><t:p>Hola</t:p></o:text></o:body></o:document-content>";
    const Spliced spliced = splice(source, Part::Content, Options(), "V1");
    EXPECT_NE(spliced.xml.find("<t:p><t:span t:style-name=\"V1\">Ho</t:span>la</t:p>"), std::string::npos) << spliced.xml;
    EXPECT_NE(spliced.xml.find("<s:style xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
                               "s:name=\"V1\""),
              std::string::npos)
        << spliced.xml;
    EXPECT_NO_THROW(parse_xml(spliced.xml));
}

TEST(Splice, HeadersAndFootersOfTheStylesPart)
{
    const std::string styles =
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-styles ") + ROOT_NAMESPACES +
        "><office:styles><style:style style:name=\"Standard\"/></office:styles><office:automatic-styles>"
        "</office:automatic-styles>"
        "<office:master-styles><style:master-page style:name=\"Standard\"><style:header><text:p>Cabecera</text:p>"
        "</style:header><style:footer-left><text:p>Pie izquierdo</text:p></style:footer-left>"
        "<style:footer><text:p>Página <text:page-number>1</text:page-number></text:p></style:footer>"
        "</style:master-page></office:master-styles></office:document-styles>";
    const Spliced spliced = splice(styles, Part::Styles, Options(), "V1");
    EXPECT_EQ(spliced.words, 3);
    EXPECT_EQ(spliced.left_alone, 1);
    EXPECT_NE(spliced.xml.find("<text:p><text:span text:style-name=\"V1\">Cabe</text:span>cera</text:p>"),
              std::string::npos);
    EXPECT_EQ(unmarked(spliced.xml, "V1"), styles);
    // The same part read as content has no text body: nothing changes.
    EXPECT_EQ(splice(styles, Part::Content, Options(), "V1").xml, styles);
}

// The limit of emphasised words holds for each part: the last word allowed
// passes, one more is refused.
TEST(Splice, AtMostHalfAMillionWordsInAPart)
{
    const auto words = [](std::size_t count) {
        std::string text = "<text:p>";
        for (std::size_t i = 0; i < count; ++i) text += "ab ";
        return content(text + "</text:p>");
    };
    EXPECT_EQ(splice(words(500'000), Part::Content, Options(), "V1").words, 500'000);
    try {
        splice(words(500'001), Part::Content, Options(), "V1");
        ADD_FAILURE() << "not refused";
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), "El documento supera el límite de 500.000 palabras por parte XML.");
    }
}

TEST(Splice, OurStyleNameCollidesWithNone)
{
    const std::string source = content("<text:p>Hola</text:p>",
                                       "<office:automatic-styles><style:style style:name=\"vorlin_negrita\"/>"
                                       "<style:style style:name=\"vorlin_negrita_2\"/></office:automatic-styles>");
    const std::set<std::string> names = style_names(source);
    EXPECT_EQ(names, (std::set<std::string>{"vorlin_negrita", "vorlin_negrita_2"}));
    EXPECT_EQ(free_style_name(names), "vorlin_negrita_3");
    EXPECT_EQ(free_style_name({}), "vorlin_negrita");
}

// content.xml handed on as it is made is, byte for byte and compressed,
// what the whole part with the comment after our style would be; where our
// style's place moves after the body has begun, the part comes back whole.
TEST(SpliceInto, HandsOnWhatTheWholePartWouldBe)
{
    const auto comment = [](Placement placement) { return "<!--" + std::to_string(int(placement)) + "-->"; };
    std::string long_text;
    for (int i = 0; i < 20000; ++i) long_text += "<text:p>Hola mundo de la lectura " + std::to_string(i) + "</text:p>";
    const std::string styles_after = std::string("<office:document-content ") + ROOT_NAMESPACES +
                                     "><office:body><office:text><text:p>Hola mundo</text:p></office:text>"
                                     "</office:body><office:automatic-styles/></office:document-content>";
    struct Case {
        const char* what;
        std::string xml;
        bool streamed;
    };
    const Case cases[] = {
        {"among the automatic styles",
         content("<text:p>Hola mundo</text:p>", "<office:automatic-styles><style:style style:name=\"P1\"/>"
                                                "</office:automatic-styles>"),
         true},
        {"in empty automatic styles", content("<text:p>Hola mundo</text:p>", "<office:automatic-styles/>"), true},
        {"where there are no automatic styles", content("<text:p>Hola mundo</text:p>", ""), true},
        {"a note inside a paragraph (its spans made first)",
         content("<text:p>Antes de <text:note><text:note-body><text:p>Nota dentro</text:p></text:note-body>"
                 "</text:note> después</text:p>"),
         true},
        {"nothing to emphasise", content("<text:p><text:date>hoy</text:date></text:p>"), true},
        {"a part of many chunks", content(long_text), true},
        {"automatic styles after the body", styles_after, false},
        // Ours goes into the first, where undo looks for it: its place is
        // known before the body.
        {"two automatic styles elements",
         std::string("<office:document-content ") + ROOT_NAMESPACES +
             "><office:automatic-styles/><office:body><office:text><text:p>Hola</text:p></office:text></office:body>"
             "<office:automatic-styles></office:automatic-styles></office:document-content>",
         true},
    };
    for (const Case& c : cases) {
        Spliced whole = splice(c.xml, Part::Content, Options(), "V1", {}, true);
        whole.xml.insert(whole.style_end, comment(whole.placement));
        for (const bool same : {false, true}) {
            PackStream stream(true);
            SpliceSink sink{stream, comment, same ? std::string_view(whole.xml) : std::string_view(c.xml)};
            SplicedInto into = splice_into(c.xml, Options(), "V1", {}, sink);
            EXPECT_EQ(into.streamed, c.streamed) << c.what;
            EXPECT_EQ(into.words, whole.words) << c.what;
            EXPECT_EQ(into.left_alone, whole.left_alone) << c.what;
            EXPECT_EQ(into.placement, whole.placement) << c.what;
            if (!into.streamed) {
                into.xml.insert(into.style_end, comment(into.placement));
                EXPECT_EQ(into.xml, whole.xml) << c.what;
                continue;
            }
            EXPECT_EQ(into.size, whole.xml.size()) << c.what;
            EXPECT_EQ(into.same, same) << c.what;
            const RecordCopy::Packed packed = stream.finish();
            const RecordCopy::Packed expected = RecordCopy::pack(whole.xml, true);
            EXPECT_EQ(packed.size, expected.size) << c.what;
            EXPECT_EQ(packed.crc, expected.crc) << c.what;
            EXPECT_TRUE(packed.stored == expected.stored) << c.what;
        }
    }
}

} // namespace
} // namespace vorlin::odt
