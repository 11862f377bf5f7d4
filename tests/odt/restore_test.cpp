#include "odt/record.h"
#include "odt/restore.h"
#include "odt/splice.h"

#include "archive/xml.h"
#include "odt/package.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vorlin::odt {
namespace {

constexpr const char* NAMESPACES =
    R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
    R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
    R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
    R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0")";

std::string content(const std::string& styles, const std::string& text, const std::string& namespaces = NAMESPACES)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content " + namespaces + ">" + styles +
           "<office:body><office:text>" + text + "</office:text></office:body></office:document-content>";
}

// Emphasis in, the record after our style, and out again: the source's
// bytes, wherever the automatic styles stood and whatever the text held.
TEST(Restore, GivesBackTheSourceByteForByte)
{
    struct Case {
        const char* what;
        std::string source;
        Placement placement;
    };
    const std::string words = "<text:p>Hola <text:span text:style-name=\"T1\">mun</text:span>do</text:p>"
                              "<text:p>Hoy <text:date>lunes</text:date></text:p>";
    const Case cases[] = {
        {"among the automatic styles",
         content("<office:automatic-styles><style:style style:name=\"T1\"/></office:automatic-styles>", words),
         Placement::Inside},
        {"in an empty automatic styles element", content("<office:automatic-styles/>", words), Placement::Opened},
        {"an open one that holds nothing", content("<office:automatic-styles></office:automatic-styles>", words),
         Placement::Inside},
        {"with no automatic styles", content("", words), Placement::Made},
        {"with no text to emphasise", content("<office:automatic-styles/>", "<text:p>1 2 3</text:p>"),
         Placement::Opened},
        {"other prefixes, and none for the style namespaces",
         "<o:document-content xmlns:o=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:t=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><o:body><o:text><t:p>Hola</t:p></o:text>"
         "</o:body></o:document-content>",
         Placement::Made},
        {"paragraphs in the default namespace",
         "<o:document-content xmlns:o=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><o:body><o:text><p>Hola mundo</p></o:text>"
         "</o:body></o:document-content>",
         Placement::Made},
        {"an element inside a paragraph that binds its prefix to another namespace",
         content("<office:automatic-styles/>",
                 "<text:p>Hola <x:nota xmlns:x=\"urn:otro\" xmlns:text=\"urn:otro\"><text:p>dentro</text:p></x:nota> "
                 "mundo</text:p><text:p>Bien</text:p>"),
         Placement::Opened},
        {"a broken declaration that leaves the style namespace a prefix with a colon",
         "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
         "xmlns:style:=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\"><office:automatic-styles/>"
         "<office:body><office:text><text:p>Hola mundo</text:p></office:text></office:body></office:document-content>",
         Placement::Opened},
        {"two automatic styles elements, the first one empty",
         content("<office:automatic-styles/><office:automatic-styles><style:style style:name=\"T1\"/>"
                 "</office:automatic-styles>",
                 words),
         Placement::Opened},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Spliced spliced = splice(c.source, Part::Content, Options(), "vorlin_negrita", {}, true);
        EXPECT_EQ(spliced.placement, c.placement);
        Record record{"vorlin_negrita", spliced.placement, Placement::None, std::nullopt};
        spliced.xml.insert(spliced.style_end, record_comment(record));
        EXPECT_NO_THROW(parse_xml(spliced.xml));
        const std::optional<FoundRecord> found = find_record(spliced.xml);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->record.style, "vorlin_negrita");
        EXPECT_EQ(found->record.content, c.placement);
        EXPECT_EQ(restore_part(spliced.xml, Part::Content, "vorlin_negrita", found->record.content,
                               std::pair(found->begin, found->end)),
                  c.source);
    }
}

// Only what we write is taken out: a span of the document that names
// another style, or holds more than text, stays; a record that does not
// match the part it is in is damage, never a guess.
TEST(Restore, TakesOutOnlyWhatWeWrote)
{
    const std::string source = content("<office:automatic-styles/>",
                                       "<text:p><text:span text:style-name=\"vorlin_negrita_2\">Hola</text:span></text:p>");
    Spliced spliced = splice(source, Part::Content, Options(), "vorlin_negrita");
    EXPECT_EQ(restore_part(spliced.xml, Part::Content, "vorlin_negrita", spliced.placement), source);

    struct Damage {
        const char* what;
        std::string part;
        Placement placement;
    };
    const std::string opened = spliced.xml;
    std::string without_style = opened;
    without_style.erase(without_style.find("<style:style"), without_style.find("</style:style>") + 14 -
                                                                without_style.find("<style:style"));
    std::string another_style = opened;
    another_style.replace(another_style.find("font-weight=\"bold\""), 18, "font-weight=\"normal\"");
    const Damage cases[] = {
        {"our style is gone", without_style, Placement::Opened},
        {"our style was changed", another_style, Placement::Opened},
        {"the automatic styles were not ours to open",
         [&] {
             std::string more = opened;
             more.insert(more.find("</office:automatic-styles>"), "<style:style style:name=\"P1\"/>");
             return more;
         }(),
         Placement::Opened},
    };
    for (const Damage& c : cases) {
        try {
            restore_part(c.part, Part::Content, "vorlin_negrita", c.placement);
            ADD_FAILURE() << c.what << ": not refused";
        } catch (const ConversionError& error) {
            EXPECT_STREQ(error.what(), DAMAGED) << c.what;
        }
    }
}

constexpr const char* OUR = "vorlin_negrita";
const std::string SPAN = "<text:span text:style-name=\"vorlin_negrita\">";

std::string styles_part(const std::string& styles, const std::string& header)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-styles ") + NAMESPACES + ">" +
           styles + "<office:master-styles><style:master-page style:name=\"Standard\"><style:header>" + header +
           "</style:header></style:master-page></office:master-styles></office:document-styles>";
}

std::string flat_part(const std::string& styles, const std::string& text)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document ") + NAMESPACES +
           " office:mimetype=\"application/vnd.oasis.opendocument.text\">" + styles +
           "<office:master-styles><style:master-page style:name=\"S\"><style:header><text:p>Cabecera</text:p>"
           "</style:header></style:master-page></office:master-styles><office:body><office:text>" + text +
           "</office:text></office:body></office:document>";
}

// A part as a conversion writes it: emphasis spliced in and, but in
// styles.xml, the record after our style (naming `styles` for styles.xml).
struct Ours {
    std::string xml;
    Placement placement = Placement::None;
};
Ours converted(const std::string& source, Part part, Placement styles = Placement::None)
{
    Spliced spliced = splice(source, part, Options(), OUR, {}, true);
    if (part != Part::Styles) {
        const Record record{OUR, spliced.placement, styles, std::nullopt};
        spliced.xml.insert(spliced.style_end, record_comment(record));
    }
    return {spliced.xml, spliced.placement};
}

// Undo of one part as a document's undo does it: content.xml and the flat
// file by the record they hold, styles.xml by the placement the record in
// content.xml gives it.
std::string undone(const std::string& xml, Part part, Placement styles = Placement::None)
{
    if (part == Part::Styles) return restore_part(xml, part, OUR, styles);
    const std::optional<FoundRecord> found = find_record(xml);
    if (!found) throw std::runtime_error("no record");
    return restore_part(xml, part, found->record.style, found->record.content, std::pair(found->begin, found->end));
}

// `xml` with the first `from` after `after` replaced by `to`.
std::string replaced(std::string xml, const std::string& from, const std::string& to, const std::string& after = "")
{
    const std::size_t at = xml.find(from, after.empty() ? 0 : xml.find(after));
    if (at == std::string::npos) throw std::runtime_error("not in the fixture: " + from);
    return xml.replace(at, from.size(), to);
}

std::string inserted(const std::string& xml, const std::string& before, const std::string& text)
{
    return replaced(xml, before, text + before);
}

// Undo gives back each part exactly, whatever it holds around what is
// ours: the author's automatic styles empty, with styles, or none at all,
// in every kind of part; text that names our style or spells characters
// by reference; spans of other styles.
TEST(Restore, EveryKindOfPartComesBackExactly)
{
    struct Case {
        const char* what;
        std::string source;
        Part part;
        Placement placement;
    };
    const std::string auto_styles = "<office:automatic-styles><style:style style:name=\"T1\"/></office:automatic-styles>";
    const std::string header = "<text:p>Cabecera <text:span text:style-name=\"T1\">de</text:span> página</text:p>";
    const std::string text = "<text:p>Hola mundo</text:p>";
    const Case cases[] = {
        {"styles.xml, empty automatic styles", styles_part("<office:automatic-styles/>", header), Part::Styles,
         Placement::Opened},
        {"styles.xml, automatic styles with one", styles_part(auto_styles, header), Part::Styles, Placement::Inside},
        {"styles.xml, no automatic styles", styles_part("<office:styles/>", header), Part::Styles, Placement::Made},
        {"flat, empty automatic styles", flat_part("<office:automatic-styles/>", text), Part::Flat, Placement::Opened},
        {"flat, automatic styles with one", flat_part(auto_styles, text), Part::Flat, Placement::Inside},
        {"flat, no automatic styles", flat_part("", text), Part::Flat, Placement::Made},
        {"flat, empty automatic styles apart from the body",
         flat_part("<office:automatic-styles/><office:scripts/>", text), Part::Flat, Placement::Opened},
        {"content that names our style and spells characters by reference",
         content("<office:automatic-styles/>",
                 "<text:p>vorlin_negrita y vorlin&#95;negrita, caf&#233;</text:p>"
                 "<text:p><text:span text:style-name=\"vorlin_negrita_2\">Hola</text:span> mundo</text:p>"),
         Part::Content, Placement::Opened},
        {"content, one automatic styles element open and empty",
         content("<office:automatic-styles></office:automatic-styles><office:scripts/>", text), Part::Content,
         Placement::Inside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ours ours = converted(c.source, c.part, c.placement);
        ASSERT_EQ(ours.placement, c.placement);
        ASSERT_NE(ours.xml.find(SPAN), std::string::npos);
        EXPECT_EQ(undone(ours.xml, c.part, c.placement), c.source);
    }
}

// A part of ours changed by hand comes back as its source or not at all:
// refused, never with some of ours left in it or some of the author's
// taken out.
TEST(Restore, AlteredPartsAreRefusedNeverHalfUndone)
{
    const std::string text = "<text:p>Hola mundo</text:p><text:p>Otra frase</text:p>";
    const std::string opened = converted(content("<office:automatic-styles/>", text), Part::Content).xml;
    const std::string record = record_comment({OUR, Placement::Opened, Placement::None, std::nullopt});
    const std::string style = style_element({{std::string(STYLE), "style"}, {std::string(FO), "fo"}}, OUR);
    const std::string made = converted(content("", text), Part::Content).xml;
    const std::string inside =
        converted(content("<office:automatic-styles><style:style style:name=\"T1\"/></office:automatic-styles>", text),
                  Part::Content)
            .xml;
    const std::string header = "<text:p>Cabecera</text:p>";
    const Ours styles = converted(styles_part("<office:automatic-styles/>", header), Part::Styles);
    const std::string flat = converted(flat_part("<office:automatic-styles/>", text), Part::Flat).xml;

    struct Case {
        const char* what;
        std::string xml;
        Part part = Part::Content;
        Placement styles = Placement::None; // for styles.xml
    };
    const Case cases[] = {
        // The record: one, where it says our style is.
        {"the record written twice", inserted(opened, record, record)},
        {"a second record in the text", inserted(opened, "</office:text>", "<text:p>" + record + "</text:p>")},
        {"a record in styles.xml", inserted(styles.xml, "</office:master-styles>", record), Part::Styles,
         styles.placement},
        {"the record written twice in a flat file", inserted(flat, "</office:body>", record), Part::Flat},
        {"a record that says content.xml holds nothing of ours",
         replaced(opened, "content=\"opened\"", "content=\"none\"")},
        // Spans: text only, some of it, in a paragraph, never in one another.
        {"a span of ours in another of ours", replaced(replaced(opened, SPAN, SPAN + SPAN), "</text:span>",
                                                       "</text:span></text:span>")},
        {"an empty span of ours", inserted(opened, "</text:p>", "<text:span text:style-name=\"vorlin_negrita\"/>")},
        {"a span of ours around nothing", inserted(opened, "</text:p>", SPAN + "</text:span>")},
        {"a span of ours around more than text", inserted(opened, "</text:p>", SPAN + "<text:s/></text:span>")},
        {"a span of ours around a comment", inserted(opened, "</text:p>", SPAN + "a<!-- b --></text:span>")},
        {"a span of ours written otherwise",
         inserted(opened, "</text:p>", "<text:span text:style-name='vorlin_negrita'>a</text:span>")},
        {"a span of ours outside any paragraph", inserted(opened, "<text:p>", SPAN + "a</text:span>")},
        {"a span of ours in a flat file, in another of ours",
         replaced(replaced(flat, SPAN, SPAN + SPAN, "<office:body>"), "</text:span>", "</text:span></text:span>",
                  "<office:body>"),
         Part::Flat},
        {"spans of ours in styles.xml that the record says holds none", styles.xml, Part::Styles, Placement::None},
        // Our style: one, first in the automatic styles the splice would
        // have chosen, made only where there were none, just before the body.
        {"made where the author's empty automatic styles stood apart from the body",
         replaced(converted(content("<office:automatic-styles/><office:scripts/>", text), Part::Content).xml,
                  "content=\"opened\"", "content=\"made\"")},
        {"made, and more automatic styles after the body",
         inserted(made, "</office:document-content>", "<office:automatic-styles/>")},
        {"made, after the body", [&] {
             std::string moved = made;
             const std::size_t begin = moved.find("<office:automatic-styles>");
             const std::size_t end = moved.find("<office:body>");
             const std::string container = moved.substr(begin, end - begin);
             moved.erase(begin, end - begin);
             return inserted(moved, "</office:document-content>", container);
         }()},
        {"made in styles.xml apart from the master styles",
         converted(styles_part("<office:automatic-styles/><office:styles/>", header), Part::Styles).xml, Part::Styles,
         Placement::Made},
        {"inside, after a style of the author's",
         replaced(replaced(inside, "<style:style style:name=\"T1\"/>", ""), "<office:automatic-styles>",
                  "<office:automatic-styles><style:style style:name=\"T1\"/>")},
        {"inside, our style declared twice",
         inserted(inside, "</office:automatic-styles>", style)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const std::string back = undone(c.xml, c.part, c.styles);
            ADD_FAILURE() << "not refused, gave back:\n" << back;
        } catch (const ConversionError& error) {
            EXPECT_STREQ(error.what(), DAMAGED);
        }
    }
}

TEST(Restore, TheRecordIsReadOnlyAsWeWriteIt)
{
    KeptMimetype kept;
    kept.place = 2;
    kept.central = std::string("PK\x01\x02", 4) + std::string(42, '\0') + "mimetype";
    kept.local = std::string("PK\x03\x04", 4) + std::string(26, '\0') + "mimetype" + "application/x";
    const Record record{"vorlin_negrita_2", Placement::Inside, Placement::Made, kept};
    const std::string comment = record_comment(record);
    EXPECT_EQ(comment.find("--", 4), comment.size() - 3) << "one comment, closed once";
    EXPECT_EQ(comment.find_first_of("<>", 1), comment.size() - 1) << "no tag inside, for readers that strip tags";
    const std::string part = "<a>" + comment + "</a>";
    const std::optional<FoundRecord> found = find_record(part);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->begin, 3u);
    EXPECT_EQ(found->end, 3 + comment.size());
    EXPECT_EQ(found->record.style, "vorlin_negrita_2");
    EXPECT_EQ(found->record.styles, Placement::Made);
    ASSERT_TRUE(found->record.mimetype);
    EXPECT_EQ(found->record.mimetype->place, 2u);
    EXPECT_EQ(found->record.mimetype->local, kept.local);
    EXPECT_EQ(found->record.mimetype->central, kept.central);

    EXPECT_FALSE(find_record("<a><!-- otra cosa --></a>"));
    const auto altered = [&](std::string from, std::string to) {
        std::string changed = part;
        changed.replace(changed.find(from), from.size(), to);
        return changed;
    };
    for (const std::string& bad : {altered("vorlin_negrita_2\" content", "T1\" content"),
                                   altered("content=\"inside\"", "content=\"elsewhere\""),
                                   altered("version=\"1\"", "version=\"2\""), altered("place=\"2\"", "place=\"x\""),
                                   altered("styles=\"made\"", "styles=\"made\" extra=\"1\""),
                                   altered(" -->", "-->")}) {
        try {
            find_record(bad);
            ADD_FAILURE() << "not refused: " << bad;
        } catch (const ConversionError& error) {
            EXPECT_STREQ(error.what(), DAMAGED);
        }
    }
}

} // namespace
} // namespace vorlin::odt
