#include "ocr/layout.h"

#include "support/synthetic_page.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorlin::ocr {
namespace {

// Lines of prose, each `count` lines long, as wide as a column of `chars`.
std::vector<std::string> prose(int count, std::size_t chars)
{
    const std::string text = "el lector sigue cada linea de la pagina hasta el final del parrafo ";
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) lines.push_back((text + text).substr(std::size_t(i % 7), chars));
    return lines;
}

// A letter page at 300 dpi: `count` lines of text from row `top`, 70 rows apart.
RgbImage text_page(int count, int top = 200)
{
    return test::draw_text_page({2550, 3300, 48, 200, top, 70, prose(count, 60)});
}

// Two columns side by side whose lines fall between each other's lines:
// no row is blank across the page.
RgbImage two_columns()
{
    const RgbImage left = test::draw_text_page({1275, 3300, 40, 150, 200, 70, prose(42, 30)});
    const RgbImage right = test::draw_text_page({1275, 3300, 40, 100, 235, 70, prose(42, 30)});
    RgbImage page(2550, 3300);
    for (int y = 0; y < page.height; ++y) {
        std::copy_n(left.at(0, y), 1275 * 3, page.at(0, y));
        std::copy_n(right.at(0, y), 1275 * 3, page.at(1275, y));
    }
    return page;
}

// Two columns whose lines share their baselines, from row `top` down, and
// full-width lines above them from row 200 when `lines_above` asks.
RgbImage columns(int top, int lines_above)
{
    const RgbImage column = test::draw_text_page({1275, 3300, 40, 150, top, 70, prose((3200 - top) / 70, 30)});
    RgbImage page = test::draw_text_page({2550, 3300, 48, 200, 200, 70, prose(lines_above, 60)});
    for (int y = top - 60; y < page.height; ++y) {
        std::copy_n(column.at(0, y), 1275 * 3, page.at(0, y));
        std::copy_n(column.at(0, y), 1275 * 3, page.at(1275, y));
    }
    return page;
}

void fill(RgbImage& image, int left, int top, int right, int bottom, std::uint8_t level)
{
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) std::fill_n(image.at(x, y), 3, level);
}

// Whether the row (or column) holds no pixel darker than half, margins
// aside.
bool blank_line(const RgbImage& image, const Cut& cut)
{
    const int length = cut.across ? image.width : image.height;
    for (int i = length / 25; i < length - length / 25; ++i) {
        const std::uint8_t* p = cut.across ? image.at(i, cut.at) : image.at(cut.at, i);
        if (p[0] < 128) return false;
    }
    return true;
}

TEST(Layout, CutsALargePageBetweenItsLinesOrColumns)
{
    RgbImage bordered = text_page(44);
    fill(bordered, 0, 0, 40, 3300, 0);      // a scanner's dark edge
    fill(bordered, 2520, 0, 2550, 3300, 90); // and its shadow
    RgbImage at_the_top(2550, 3300);
    fill(at_the_top, 200, 200, 2350, 600, 0);
    RgbImage across_the_middle = text_page(44);
    fill(across_the_middle, 200, 1400, 2350, 2200, 40); // a picture as wide as the text
    RgbImage over_all_lines = text_page(44);
    fill(over_all_lines, 200, 150, 2350, 3250, 60);
    struct Case {
        const char* name;
        RgbImage image;
        std::optional<bool> across; // none: no cut
    };
    const Case cases[] = {
        {"a page of lines", text_page(44), true},
        {"dark edges of a scan", bordered, true},
        {"two columns with nothing across", two_columns(), false},
        // Cut across between two lines of columns, the first part's words
        // would all come before the second's: a column would be left
        // half read. Under a heading, no cut down either.
        {"columns under a heading", columns(400, 1), std::nullopt},
        {"full lines, then columns", columns(1900, 24), true},
        {"a small image", test::draw_text_page({1024, 800, 30, 40, 60, 45, prose(16, 50)}), std::nullopt},
        {"ink at the top only", at_the_top, std::nullopt},
        {"a picture across the middle: a cut above or below it", across_the_middle, true},
        {"a picture under all the lines", over_all_lines, std::nullopt},
        {"a blank page", RgbImage(2550, 3300), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Cut> cut = find_cut(c.image);
        ASSERT_EQ(cut.has_value(), c.across.has_value()) << (cut ? cut->across : -1) << " " << (cut ? cut->at : -1);
        if (!cut) continue;
        EXPECT_EQ(cut->across, *c.across);
        EXPECT_TRUE(blank_line(c.image, *cut));
        // Each part has a good share of the page's text.
        const int length = cut->across ? c.image.height : c.image.width;
        EXPECT_GT(cut->at, length / 4);
        EXPECT_LT(cut->at, length * 3 / 4);
    }
}

TEST(Layout, PartsOfAPageAreItsPixels)
{
    RgbImage page(6, 4);
    for (std::size_t i = 0; i < page.pixels.size(); ++i) page.pixels[i] = std::uint8_t(i);
    const RgbImage lower = part_of(page, {true, 1}, 1), right = part_of(page, {false, 4}, 1);
    ASSERT_EQ(lower.width, 6);
    ASSERT_EQ(lower.height, 3);
    EXPECT_EQ(lower.at(5, 2)[2], page.at(5, 3)[2]);
    ASSERT_EQ(right.width, 2);
    ASSERT_EQ(right.height, 4);
    EXPECT_EQ(right.at(0, 3)[0], page.at(4, 3)[0]);
    EXPECT_EQ(part_of(page, {false, 4}, 0).width, 4);
}

TEST(Layout, LinesThatRunDownThePage)
{
    const RgbImage page = text_page(44);
    EXPECT_FALSE(lines_run_down(page));
    EXPECT_TRUE(lines_run_down(turned_clockwise(page, 90)));
    EXPECT_TRUE(lines_run_down(turned_clockwise(page, 270)));
    EXPECT_FALSE(lines_run_down(turned_clockwise(page, 180)));
    EXPECT_FALSE(lines_run_down(two_columns()));
    EXPECT_FALSE(lines_run_down(RgbImage(300, 200)));
}

TEST(Layout, LinesThatHangUpsideDown)
{
    const RgbImage page = text_page(44);
    EXPECT_FALSE(lines_upside_down(page));
    EXPECT_TRUE(lines_upside_down(turned_clockwise(page, 180)));
    EXPECT_FALSE(lines_upside_down(text_page(3))); // too few lines to tell
    EXPECT_FALSE(lines_upside_down(RgbImage(300, 200)));
}

} // namespace
} // namespace vorlin::ocr
