/*
 * Checks which patch glyph_coverage returns around one glyph and when it declines, then how
 * composite blends a patch into an overlay. The pages are synthetic: page_with_glyph paints a
 * block of ink and glyph builds the matching box, so rectangles and alpha values can be worked out
 * by hand. A patch's rect is in page pixels while its image counts from that rect's corner. A
 * refusal is an empty optional, not an exception.
 */
#include "pdf/glyph_coverage.h"
#include "pdf/preserve.h"

#include <gtest/gtest.h>

namespace vorlin::pdf {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

// Right and bottom are exclusive, so 20 to 26 covers six columns. Nothing is clipped here: callers
// must keep the rectangle inside the image.
void fill(RgbImage& image, int left, int top, int right, int bottom, Rgb colour)
{
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) std::copy(colour.begin(), colour.end(), image.at(x, y));
}

// A white page with a 6 x 10 "glyph" of ink at (20, 20).
RgbImage page_with_glyph(Rgb ink = {0, 0, 0}, Rgb paper = {255, 255, 255})
{
    RgbImage image(60, 50);
    fill(image, 0, 0, 60, 50, paper);
    fill(image, 20, 20, 26, 30, ink);
    return image;
}

Glyph glyph(Box box, std::optional<Color> colour = Color{0, 0, 0}, bool bold = false)
{
    return Glyph{"a", box, colour, bold};
}

TEST(GlyphCoverage, BlackOnWhiteGrowsTheInkByAPixelInItsOwnColour)
{
    const RgbImage image = page_with_glyph();
    const auto patch = glyph_coverage(image, glyph(Box{20, 20, 26, 30}));
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->rect, (Rect{18, 18, 28, 32}));
    // Takes page coordinates and subtracts the patch's corner: page (22, 25) is patch pixel (4,
    // 7).
    const auto alpha = [&](int x, int y) { return patch->image.at(x - 18, y - 18)[3]; };
    EXPECT_GE(alpha(22, 25), 250);  // ink
    EXPECT_GE(alpha(19, 25), 250);  // one pixel out: grown
    EXPECT_LE(alpha(18, 25), 4);    // two pixels out: only the blur's fringe
    EXPECT_EQ(alpha(18, 18), 0);    // corner of the margin
    for (int y = 0; y < patch->image.height; ++y)
        for (int x = 0; x < patch->image.width; ++x) {
            // The colour channels must hold the ink even where alpha is 0, hence a check over the
            // whole patch.
            const std::uint8_t* p = patch->image.at(x, y);
            ASSERT_EQ((std::array{p[0], p[1], p[2]}), (std::array<std::uint8_t, 3>{0, 0, 0}));
        }
}

TEST(GlyphCoverage, WithoutATextColourTheInkIsTheFifteenthFarthestPixel)
{
    // The ink has 60 pixels, so the fifteenth farthest from the paper's colour still falls inside
    // it.
    RgbImage image = page_with_glyph({0, 0, 128});
    const auto patch = glyph_coverage(image, glyph(Box{20, 20, 26, 30}, std::nullopt));
    ASSERT_TRUE(patch);
    const std::uint8_t* p = patch->image.at(4, 4);
    EXPECT_EQ((std::array{p[0], p[1], p[2], p[3]}), (std::array<std::uint8_t, 4>{0, 0, 128, 255}));
}

struct Refusal {
    const char* name;
    RgbImage image;
    Glyph glyph;
};

TEST(GlyphCoverage, RefusesWhatItCannotPaintSafely)
{
    RgbImage photo = page_with_glyph();
    // The fill stops before 19 and the crop starts at 18, so only page pixel (18, 18) is
    // photograph: one such pixel is enough for a refusal.
    fill(photo, 0, 0, 19, 19, {120, 60, 30}); // a corner of the crop lies on the photograph
    RgbImage dense(60, 50);
    fill(dense, 0, 0, 60, 50, {255, 255, 255});
    fill(dense, 19, 19, 27, 31, {0, 0, 0}); // 96 of 140 pixels of ink: 69 %
    fill(dense, 18, 19, 19, 31, {0, 0, 0}); // 108 of 140: over 70 %
    RgbImage faint(60, 50);
    fill(faint, 20, 20, 21, 21, {0, 0, 0}); // 1 pixel of 140: under 1 %

    const std::vector<Refusal> cases = {
        {"no box", page_with_glyph(), Glyph{"a", std::nullopt, Color{0, 0, 0}}},
        {"bold", page_with_glyph(), glyph(Box{20, 20, 26, 30}, Color{0, 0, 0}, true)},
        {"over a photograph", photo, glyph(Box{20, 20, 26, 30})},
        {"grey text below the contrast", page_with_glyph({220, 220, 220}), glyph(Box{20, 20, 26, 30}, Color{220, 220, 220})},
        {"too much ink", dense, glyph(Box{20, 20, 26, 30})},
        {"too little ink", faint, glyph(Box{20, 20, 26, 30})},
        {"outside the page", page_with_glyph(), glyph(Box{-40, -40, -10, -10})},
        {"degenerate box", page_with_glyph(), glyph(Box{70, 10, 80, 20})},
    };
    for (const Refusal& c : cases) EXPECT_FALSE(glyph_coverage(c.image, c.glyph)) << c.name;
}

TEST(GlyphCoverage, GreyTextWithEnoughContrastIsPainted)
{
    // Grey 200 lies 55 levels from the white paper and passes; the refusal list has 220, only 35
    // away.
    const RgbImage image = page_with_glyph({200, 200, 200});
    EXPECT_TRUE(glyph_coverage(image, glyph(Box{20, 20, 26, 30}, Color{200, 200, 200})));
}

TEST(GlyphCoverage, MarginsAreClippedAtTheImageEdge)
{
    RgbImage image(40, 40);
    fill(image, 0, 3, 4, 8, {0, 0, 0});
    // Two pixels of margin give -2 to 6 across and 0 to 10 down, so only the left side needs
    // clipping.
    const auto patch = glyph_coverage(image, glyph(Box{0, 2, 4, 8}));
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->rect, (Rect{0, 0, 6, 10}));
}

TEST(GlyphCoverage, TheRectangleAreaLimitIsInclusive)
{
    // Rectangles of exactly 200,000 pixels (500 x 400) and one row more.
    RgbImage image(600, 500);
    // The ink covers 40,000 of 200,000 pixels, 20 %, between the 1 % and 70 % bounds, so the area
    // alone decides both results.
    fill(image, 100, 100, 300, 300, {0, 0, 0});
    EXPECT_TRUE(glyph_coverage(image, glyph(Box{2, 2, 498, 398})));
    EXPECT_FALSE(glyph_coverage(image, glyph(Box{2, 2, 498, 399})));
}

TEST(Composite, IsSourceOverOnStraightAlpha)
{
    Overlay overlay{RgbaImage(2, 1), std::nullopt};
    // This pointer is read again after composite, so the blend has to happen in place in the same
    // buffer.
    std::uint8_t* dst = overlay.image.at(0, 0);
    dst[0] = 0, dst[1] = 0, dst[2] = 255, dst[3] = 128; // half-transparent blue
    Patch patch{RgbaImage(2, 1), Rect{0, 0, 2, 1}};
    std::uint8_t* src = patch.image.at(0, 0);
    src[0] = 255, src[1] = 0, src[2] = 0, src[3] = 128;  // half-transparent red over it
    src[4] = 9, src[5] = 9, src[6] = 9, src[7] = 0;       // transparent: leaves the pixel alone
    composite(overlay, patch);
    // a = 0.502, b = 0.502 * 0.498 = 0.25: alpha 0.752, red 0.502 / 0.752, blue 0.25 / 0.752.
    EXPECT_EQ((std::array{dst[0], dst[1], dst[2], dst[3]}), (std::array<std::uint8_t, 4>{170, 0, 85, 192}));
    EXPECT_EQ(overlay.image.at(1, 0)[3], 0);
    // The painted area starts empty and becomes the patch's full rectangle, including the pixel
    // that stayed transparent.
    EXPECT_EQ(overlay.painted, (Rect{0, 0, 2, 1}));
}

} // namespace
} // namespace vorlin::pdf
