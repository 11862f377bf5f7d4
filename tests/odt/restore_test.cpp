#include "odt/record.h"
#include "odt/restore.h"
#include "odt/splice.h"

#include "archive/xml.h"
#include "odt/package.h"

#include <gtest/gtest.h>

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
