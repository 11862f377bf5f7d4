#include "archive/splice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlin {
namespace {

// Every element's start and end tag as the bytes they cover, with its depth.
class Ranges : public TagScan {
public:
    explicit Ranges(std::string_view data) : TagScan(data) {}
    std::vector<std::string> seen;

private:
    void opened(const XmlElement& element, const StartTag& tag) override
    {
        seen.push_back(std::to_string(depth()) + " " + std::string(text_of(element.local)) + " " +
                       std::string(data_.substr(tag.begin, tag.end - tag.begin)) + (tag.empty ? " empty" : ""));
        EXPECT_EQ(data_[tag.close], tag.empty ? '/' : '>');
    }
    void closed(const XmlElement& element, const EndTag& tag) override
    {
        seen.push_back(std::to_string(depth()) + " /" + std::string(text_of(element.local)) + " " +
                       std::string(data_.substr(tag.begin, tag.end - tag.begin)));
    }
};

TEST(TagScan, GivesEveryTagAsTheBytesItCovers)
{
    const std::string data = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" xmlns:q=\"urn:p\"><p:a x=\"1>2\">t&amp;ñ<b/></p:a>"
                             "<!-- <c> --><c\n/></r>";
    Ranges ranges(data);
    scan_xml(data, ranges);
    const std::vector<std::string> expected = {
        "1 r <r xmlns=\"urn:d\" xmlns:p=\"urn:p\" xmlns:q=\"urn:p\">",
        "2 a <p:a x=\"1>2\">",
        "3 b <b/> empty",
        "3 /b <b/>",
        "2 /a </p:a>",
        "2 c <c\n/> empty",
        "2 /c <c\n/>",
        "1 /r </r>",
    };
    EXPECT_EQ(ranges.seen, expected);
    // The first declaration of a URI names it.
    const NamespacePrefixes prefixes{{"urn:d", ""}, {"urn:p", "p"}};
    EXPECT_EQ(ranges.root_prefixes(), prefixes);
}

TEST(TagScan, RefusesAPartTheParserTranscodes)
{
    for (const std::string& data : {std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xF1</r>"),
                                   std::string("\xFF\xFE<\0r\0/\0>\0", 10)}) {
        Ranges ranges(data);
        EXPECT_THROW(scan_xml(data, ranges), NotUtf8Part);
        EXPECT_TRUE(ranges.seen.empty());
    }
}

TEST(Edits, ApplyMakesEveryEditInOnePass)
{
    const std::string source = "<p>uno dos</p><s/>";
    Edits edits;
    const Edits::Text open = edits.add("<b>");
    const Edits::Text close = edits.add("</b>");
    // Made out of order; at one place they keep the order they were made in.
    edits.insert(7, open);
    edits.insert(3, open);
    edits.insert(6, close);
    edits.insert(10, close);
    edits.insert(7, edits.add("|"));
    const Edits::Text style = edits.add("<t/>");
    edits.replace(16, 18, style);
    edits.strip(14, 15);
    std::size_t where = 0;
    const std::string out = edits.apply(source, style, &where);
    EXPECT_EQ(out, "<p><b>uno</b> <b>|dos</b></p>s<t/>");
    EXPECT_EQ(out.substr(where, 4), "<t/>");

    Edits none;
    EXPECT_EQ(none.apply(source), source);
}

TEST(Edits, RefuseEditsThatOverlapOrLiePastTheSource)
{
    Edits overlapping;
    overlapping.strip(2, 6);
    overlapping.replace(4, 8, overlapping.add("x"));
    EXPECT_THROW(overlapping.apply("0123456789"), PackageDamage);

    Edits past;
    past.strip(8, 12);
    EXPECT_THROW(past.apply("0123456789"), PackageDamage);

    SpliceWriter writer("0123456789", 10);
    writer.replace(4, 6, "ab");
    EXPECT_EQ(writer.size_at(8), 8u);
    EXPECT_THROW(writer.insert(5, "x"), PackageDamage);
    EXPECT_EQ(writer.finish(), "0123ab6789");
}

} // namespace
} // namespace vorlin
