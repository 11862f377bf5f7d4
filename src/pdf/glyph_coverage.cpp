// The ink of one glyph, read from the page image and grown by a pixel. Every
// step rejects rather than guesses: a mixed background, faint ink or an
// implausible share of ink gives no patch.

#include "pdf/glyph_coverage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace vorlin::pdf {

namespace {

constexpr int MAX_BACKGROUND_SPREAD = 35;
constexpr int MIN_CONTRAST = 40;
constexpr int INK_TOLERANCE = 50;
constexpr int FAR_SHARE = 15; // the farthest 1/15 of the pixels is passed over
constexpr double BLUR_SIGMA = 0.3;

using Rgb = std::array<int, 3>;

Rgb pixel(const RgbImage& image, int x, int y)
{
    const std::uint8_t* p = image.at(x, y);
    return {p[0], p[1], p[2]};
}

int distance(const std::uint8_t* p, const Rgb& colour)
{
    return std::abs(p[0] - colour[0]) + std::abs(p[1] - colour[1]) + std::abs(p[2] - colour[2]);
}

// The colour of the pixel at position n / 15 when the crop's pixels are
// ordered by their distance from the background, farthest first, ties in
// row order. A histogram of distances finds it without sorting.
Rgb fifteenth_farthest(const RgbImage& image, const Rect& rect, const Rgb& background)
{
    std::array<std::size_t, 766> count{};
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x) ++count[std::size_t(distance(image.at(x, y), background))];
    const std::size_t n = std::size_t(rect.right - rect.left) * std::size_t(rect.bottom - rect.top);
    std::size_t rank = n / FAR_SHARE;
    int wanted = 765;
    for (; wanted > 0 && rank >= count[std::size_t(wanted)]; --wanted) rank -= count[std::size_t(wanted)];
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x)
            if (distance(image.at(x, y), background) == wanted && rank-- == 0) return pixel(image, x, y);
    return background; // not reached: the rank lies within the crop
}

// 3 x 3 maximum of `mask` (neighbours outside the crop do not count),
// through `rows`.
void grow(std::vector<std::uint8_t>& mask, std::vector<std::uint8_t>& rows, int w, int h)
{
    rows.resize(mask.size());
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = &mask[std::size_t(y) * std::size_t(w)];
        std::uint8_t* out = &rows[std::size_t(y) * std::size_t(w)];
        for (int x = 0; x < w; ++x) {
            std::uint8_t v = in[x];
            if (x > 0) v = std::max(v, in[x - 1]);
            if (x + 1 < w) v = std::max(v, in[x + 1]);
            out[x] = v;
        }
    }
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* here = &rows[std::size_t(y) * std::size_t(w)];
        const std::uint8_t* above = y > 0 ? here - w : here;
        const std::uint8_t* below = y + 1 < h ? here + w : here;
        std::uint8_t* out = &mask[std::size_t(y) * std::size_t(w)];
        for (int x = 0; x < w; ++x) out[x] = std::max({here[x], above[x], below[x]});
    }
}

// Separable Gaussian of standard deviation 0.3: three taps (the kernel is
// cut at 3 sigma), edge pixels repeated beyond the crop.
void blur(std::vector<std::uint8_t>& mask, std::vector<float>& rows, int w, int h)
{
    static const float edge = [] {
        const double side = std::exp(-1.0 / (2 * BLUR_SIGMA * BLUR_SIGMA));
        return float(side / (1 + 2 * side));
    }();
    const float centre = 1 - 2 * edge;
    rows.resize(mask.size());
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = &mask[std::size_t(y) * std::size_t(w)];
        float* out = &rows[std::size_t(y) * std::size_t(w)];
        for (int x = 0; x < w; ++x)
            out[x] = centre * row[x] + edge * float(row[std::max(x - 1, 0)] + row[std::min(x + 1, w - 1)]);
    }
    for (int y = 0; y < h; ++y) {
        const float* here = &rows[std::size_t(y) * std::size_t(w)];
        const float* above = y > 0 ? here - w : here;
        const float* below = y + 1 < h ? here + w : here;
        std::uint8_t* out = &mask[std::size_t(y) * std::size_t(w)];
        for (int x = 0; x < w; ++x) {
            const float v = centre * here[x] + edge * (above[x] + below[x]);
            out[x] = static_cast<std::uint8_t>(std::min(v, 255.0f) + 0.5f);
        }
    }
}

} // namespace

bool glyph_ink(const RgbImage& image, const Glyph& glyph, InkMask& ink, int margin)
{
    if (!glyph.box || glyph.bold) return false;
    const Box& box = *glyph.box;
    // In doubles first: OCR boxes and hostile pages can hold any value.
    const double left = std::max(0.0, std::floor(box[0]) - margin);
    const double top = std::max(0.0, std::floor(box[1]) - margin);
    const double right = std::min(double(image.width), std::ceil(box[2]) + margin);
    const double bottom = std::min(double(image.height), std::ceil(box[3]) + margin);
    if (!(right > left) || !(bottom > top) || (right - left) * (bottom - top) > MAX_GLYPH_AREA) return false;
    const Rect rect{int(left), int(top), int(right), int(bottom)};
    const int w = rect.right - rect.left;
    const int h = rect.bottom - rect.top;

    const Rgb corners[4] = {pixel(image, rect.left, rect.top), pixel(image, rect.right - 1, rect.top),
                            pixel(image, rect.left, rect.bottom - 1), pixel(image, rect.right - 1, rect.bottom - 1)};
    Rgb background{};
    for (std::size_t c = 0; c < 3; ++c) {
        std::array<int, 4> values{corners[0][c], corners[1][c], corners[2][c], corners[3][c]};
        std::sort(values.begin(), values.end());
        background[c] = values[2];
    }
    for (const Rgb& corner : corners)
        for (std::size_t c = 0; c < 3; ++c)
            if (std::abs(corner[c] - background[c]) > MAX_BACKGROUND_SPREAD) return false;

    const Rgb colour = glyph.color ? Rgb{(*glyph.color)[0], (*glyph.color)[1], (*glyph.color)[2]}
                                   : fifteenth_farthest(image, rect, background);
    bool contrast = false;
    for (std::size_t c = 0; c < 3; ++c) contrast = contrast || std::abs(colour[c] - background[c]) >= MIN_CONTRAST;
    if (!contrast) return false;

    // Per channel, which values lie within the tolerance of the ink.
    std::array<std::array<std::uint8_t, 256>, 3> near{};
    for (std::size_t c = 0; c < 3; ++c)
        for (int v = std::max(0, colour[c] - INK_TOLERANCE + 1); v < std::min(256, colour[c] + INK_TOLERANCE); ++v)
            near[c][std::size_t(v)] = 1;
    std::vector<std::uint8_t>& mask = ink.alpha;
    mask.resize(std::size_t(w) * std::size_t(h));
    std::size_t inked = 0;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* p = image.at(rect.left, rect.top + y);
        std::uint8_t* out = &mask[std::size_t(y) * std::size_t(w)];
        for (int x = 0; x < w; ++x, p += 3) {
            const std::uint8_t hit = near[0][p[0]] & near[1][p[1]] & near[2][p[2]];
            out[x] = std::uint8_t(-hit); // 255 or 0
            inked += hit;
        }
    }
    // 0.01 < inked / n < 0.7, in integers.
    const std::size_t n = mask.size();
    if (!(inked * 100 > n && inked * 10 < n * 7)) return false;

    grow(mask, ink.rows, w, h);
    blur(mask, ink.blurred, w, h);
    ink.rect = rect;
    ink.colour = {std::uint8_t(colour[0]), std::uint8_t(colour[1]), std::uint8_t(colour[2])};
    return true;
}

std::optional<Patch> glyph_coverage(const RgbImage& image, const Glyph& glyph, int margin)
{
    InkMask ink;
    if (!glyph_ink(image, glyph, ink, margin)) return std::nullopt;
    Patch patch{RgbaImage(ink.rect.right - ink.rect.left, ink.rect.bottom - ink.rect.top), ink.rect};
    std::uint8_t* out = patch.image.data();
    for (const std::uint8_t alpha : ink.alpha) {
        std::copy(ink.colour.begin(), ink.colour.end(), out);
        out[3] = alpha;
        out += 4;
    }
    return patch;
}

} // namespace vorlin::pdf
