#include "core/errors.h"
#include "core/utf8.h"
#include "core/emphasis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlin {
namespace {

std::u32string u32(std::string_view utf8) { return decode_utf8(utf8).value(); }

// The emphasised substrings of `text`, as UTF-8.
std::vector<std::string> bold_parts(std::string_view text, const Options& options = Options())
{
    const std::u32string decoded = u32(text);
    std::vector<std::string> parts;
    for (const Interval& interval : prefixes(decoded, options))
        parts.push_back(encode_utf8(std::u32string_view(decoded).substr(interval.start, interval.end - interval.start)));
    return parts;
}

std::vector<Interval> intervals(std::u32string_view text, const Options& options = Options())
{
    std::vector<Interval> out;
    for (const Interval& interval : prefixes(text, options)) out.push_back(interval);
    return out;
}

TEST(Options, DefaultsAndEquality)
{
    const Options defaults;
    EXPECT_EQ(defaults.percent(), 40);
    EXPECT_EQ(defaults.min_length(), 1);
    EXPECT_EQ(Options(40, 1), defaults);
    EXPECT_NE(Options(41, 1), defaults);
}

TEST(Options, RangesAndMessages)
{
    struct Case {
        int percent, min_length;
        const char* message; // null: accepted
    };
    const Case cases[] = {
        {20, 1, nullptr},
        {70, 100, nullptr},
        {19, 1, "El porcentaje debe estar entre 20 y 70."},
        {71, 1, "El porcentaje debe estar entre 20 y 70."},
        {40, 0, "La longitud mínima debe estar entre 1 y 100."},
        {40, 101, "La longitud mínima debe estar entre 1 y 100."},
        {0, 0, "El porcentaje debe estar entre 20 y 70."}, // percent is tested first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.percent << "/" << c.min_length);
        if (!c.message) {
            EXPECT_NO_THROW(Options(c.percent, c.min_length));
            continue;
        }
        try {
            Options(c.percent, c.min_length);
            ADD_FAILURE() << "accepted";
        } catch (const ConversionError&) {
            ADD_FAILURE() << "must not be a ConversionError";
        } catch (const InvalidArgument& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(Prefixes, CountTableByLengthAndPercent)
{
    // Rows: length in clusters; columns: percent 20, 40, 50, 70.
    const int table[][5] = {
        {1, 1, 1, 1, 1}, {2, 1, 1, 1, 2}, {3, 1, 2, 2, 3}, {4, 1, 2, 2, 3}, {5, 1, 2, 3, 4},
        {6, 2, 3, 3, 5}, {7, 2, 3, 4, 5}, {8, 2, 4, 4, 6}, {10, 2, 4, 5, 7}, {11, 3, 5, 6, 8},
    };
    const int percents[] = {20, 40, 50, 70};
    for (const auto& row : table) {
        const std::u32string word(static_cast<std::size_t>(row[0]), U'a');
        for (int column = 0; column < 4; ++column) {
            const auto found = intervals(word, Options(percents[column]));
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0], (Interval{0, static_cast<std::size_t>(row[column + 1])}))
                << "length " << row[0] << " at " << percents[column];
        }
    }
}

TEST(Prefixes, WorkedExamples)
{
    struct Case {
        const char* text;
        std::vector<std::string> bold;
        Options options = Options();
    };
    const Case cases[] = {
        {"La información también cruza fronteras.", {"L", "infor", "tam", "cr", "fron"}},
        {"Unicode: niño, café.", {"Uni", "ni", "ca"}},
        {"l’homme", {"l", "ho"}},
        {"l'homme", {"l", "ho"}},
        {"e-mail", {"e", "ma"}},
        {"abc123def", {"ab", "de"}},
        {"42", {}},
        {"7 + 3 = 10", {}},
        {"La información", {"infor"}, Options(40, 3)},
        {"中文字符", {"中文"}},
        {"snake_case soft\u00ADhyphen zero\u200Djoiner", {"sn", "ca", "so", "hyp", "ze", "joi"}},
        {"a ab", {"a", "ab"}, Options(51)}, // 2 x 51 / 100 = 1.02, ceiling 2
        {"ab", {"a"}, Options(50)},
        {"abcde abcdefghij", {"ab", "abcd"}, Options(40)}, // exact products add nothing
        {"abcdefghij", {"abcde"}, Options(50)},
        {"abc ab", {"ab"}, Options(40, 3)}, // exactly min_length is emphasised
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(bold_parts(c.text, c.options), c.bold);
    }
}

TEST(Prefixes, OffsetsAreCodePoints)
{
    EXPECT_EQ(intervals(u32("El niño")), (std::vector<Interval>{{0, 1}, {3, 5}}));
    // Decomposed ñ: four code points, three clusters; the tilde goes with its n.
    EXPECT_EQ(intervals(U"an\u0303o"), (std::vector<Interval>{{0, 3}}));
    // Astral letters count as one code point each.
    EXPECT_EQ(intervals(U"\U0001D400\U0001D401\U0001D402"), (std::vector<Interval>{{0, 2}}));
}

TEST(Prefixes, CombiningMarksAndClusters)
{
    // A mark after a space or a digit belongs to no word.
    EXPECT_EQ(intervals(U" \u0301 1\u0301"), std::vector<Interval>{});
    EXPECT_EQ(intervals(U"a \u0301b"), (std::vector<Interval>{{0, 1}, {3, 4}}));
    // Conjoining jamo: 한국 as L V T + L V T is two clusters; at 40 one syllable.
    EXPECT_EQ(intervals(U"\u1112\u1161\u11AB\u1100\u116E\u11A8"), (std::vector<Interval>{{0, 3}}));
    // Several marks on one letter stay in its cluster: (e + 2 marks) f g is 3
    // clusters, 2 emphasised, ending after the f.
    EXPECT_EQ(intervals(U"e\u0301\u0323fg"), (std::vector<Interval>{{0, 4}}));
}

TEST(Prefixes, StopsEarlyAndStaysLazy)
{
    std::u32string text;
    for (int i = 0; i < 1000; ++i) text += U"palabra ";
    auto range = prefixes(text, Options());
    int seen = 0;
    for (const Interval& interval : range) {
        EXPECT_EQ(interval.start, static_cast<std::size_t>(seen) * 8);
        if (++seen == 3) break;
    }
    EXPECT_EQ(range.next(), (Interval{24, 27})); // the scan resumes where it stopped
}

TEST(Segments, JoinBackAndAlternate)
{
    const char* texts[] = {"", "7 + 3 = 10", "La información también cruza fronteras.", "año", "¿Qué? ¡Sí!",
                           " a", "a ", "x\n\ny"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const std::u32string decoded = u32(text);
        std::u32string joined;
        int chunks = 0;
        bool last_bold = false;
        for (const Segment& segment : segments(decoded, Options())) {
            EXPECT_FALSE(segment.chunk.empty());
            if (chunks++ > 0) {
                EXPECT_NE(segment.bold, last_bold);
            }
            last_bold = segment.bold;
            joined += segment.chunk;
        }
        EXPECT_EQ(joined, decoded);
        if (decoded.empty()) {
            EXPECT_EQ(chunks, 0);
        }
    }
}

TEST(Segments, PlainTextWithoutLettersIsOneChunk)
{
    const std::u32string text = U"7 + 3 = 10";
    auto range = segments(text, Options());
    const auto first = range.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->chunk, text);
    EXPECT_FALSE(first->bold);
    EXPECT_FALSE(range.next());
}

TEST(PreviewHtml, EscapesAndWraps)
{
    const std::string open = R"(<div style="white-space:pre-wrap;line-height:1.7">)";
    EXPECT_EQ(preview_html(U"", Options()), open + "</div>");
    EXPECT_EQ(preview_html(U"a<b", Options()), open + "<b>a</b>&lt;<b>b</b></div>");
    EXPECT_EQ(preview_html(u32("<b>&\"'\n  x"), Options()),
              open + "&lt;<b>b</b>&gt;&amp;&quot;&#x27;\n  <b>x</b></div>");
    EXPECT_EQ(preview_html(u32("El niño"), Options()), open + "<b>E</b>l <b>ni</b>ño</div>");
}

} // namespace
} // namespace vorlin
