// The ink of one glyph, read from the page image and grown by a pixel. Every
// step rejects rather than guesses: a mixed background, faint ink or an
// implausible share of ink gives no patch.

#include "converters/pdf_analysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace vorlin::pdf {

namespace {

constexpr int MARGIN = 2;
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

// 3 x 3 maximum; neighbours outside the crop do not count.
std::vector<std::uint8_t> grow(const std::vector<std::uint8_t>& mask, int w, int h)
{
    std::vector<std::uint8_t> rows(mask.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t v = mask[std::size_t(y) * w + x];
            if (x > 0) v = std::max(v, mask[std::size_t(y) * w + x - 1]);
            if (x + 1 < w) v = std::max(v, mask[std::size_t(y) * w + x + 1]);
            rows[std::size_t(y) * w + x] = v;
        }
    std::vector<std::uint8_t> grown(mask.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t v = rows[std::size_t(y) * w + x];
            if (y > 0) v = std::max(v, rows[std::size_t(y - 1) * w + x]);
            if (y + 1 < h) v = std::max(v, rows[std::size_t(y + 1) * w + x]);
            grown[std::size_t(y) * w + x] = v;
        }
    return grown;
}

// Separable Gaussian of standard deviation 0.3: three taps (the kernel is
// cut at 3 sigma), edge pixels repeated beyond the crop.
void blur(std::vector<std::uint8_t>& mask, int w, int h)
{
    const double side = std::exp(-1.0 / (2 * BLUR_SIGMA * BLUR_SIGMA));
    const float edge = float(side / (1 + 2 * side));
    const float centre = 1 - 2 * edge;
    std::vector<float> rows(mask.size());
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = &mask[std::size_t(y) * w];
        for (int x = 0; x < w; ++x)
            rows[std::size_t(y) * w + x] =
                centre * row[x] + edge * (row[std::max(x - 1, 0)] + row[std::min(x + 1, w - 1)]);
    }
    for (int y = 0; y < h; ++y) {
        const float* above = &rows[std::size_t(std::max(y - 1, 0)) * w];
        const float* here = &rows[std::size_t(y) * w];
        const float* below = &rows[std::size_t(std::min(y + 1, h - 1)) * w];
        for (int x = 0; x < w; ++x) {
            const float v = centre * here[x] + edge * (above[x] + below[x]);
            mask[std::size_t(y) * w + x] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f)));
        }
    }
}

} // namespace

std::optional<Patch> glyph_coverage(const RgbImage& image, const Glyph& glyph)
{
    if (!glyph.box || glyph.bold) return std::nullopt;
    const Box& box = *glyph.box;
    // In doubles first: OCR boxes and hostile pages can hold any value.
    const double left = std::max(0.0, std::floor(box[0]) - MARGIN);
    const double top = std::max(0.0, std::floor(box[1]) - MARGIN);
    const double right = std::min(double(image.width), std::ceil(box[2]) + MARGIN);
    const double bottom = std::min(double(image.height), std::ceil(box[3]) + MARGIN);
    if (!(right > left) || !(bottom > top) || (right - left) * (bottom - top) > MAX_GLYPH_AREA) return std::nullopt;
    const Rect rect{int(left), int(top), int(right), int(bottom)};
    const int w = rect.right - rect.left;
    const int h = rect.bottom - rect.top;

    const Rgb corners[4] = {pixel(image, rect.left, rect.top), pixel(image, rect.right - 1, rect.top),
                            pixel(image, rect.left, rect.bottom - 1), pixel(image, rect.right - 1, rect.bottom - 1)};
    Rgb background{};
    for (int c = 0; c < 3; ++c) {
        std::array<int, 4> values{corners[0][c], corners[1][c], corners[2][c], corners[3][c]};
        std::sort(values.begin(), values.end());
        background[c] = values[2];
    }
    for (const Rgb& corner : corners)
        for (int c = 0; c < 3; ++c)
            if (std::abs(corner[c] - background[c]) > MAX_BACKGROUND_SPREAD) return std::nullopt;

    const Rgb ink = glyph.color ? Rgb{(*glyph.color)[0], (*glyph.color)[1], (*glyph.color)[2]}
                                : fifteenth_farthest(image, rect, background);
    bool contrast = false;
    for (int c = 0; c < 3; ++c) contrast = contrast || std::abs(ink[c] - background[c]) >= MIN_CONTRAST;
    if (!contrast) return std::nullopt;

    std::vector<std::uint8_t> mask(std::size_t(w) * std::size_t(h));
    std::size_t inked = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = image.at(rect.left + x, rect.top + y);
            const bool near = std::abs(p[0] - ink[0]) < INK_TOLERANCE && std::abs(p[1] - ink[1]) < INK_TOLERANCE &&
                              std::abs(p[2] - ink[2]) < INK_TOLERANCE;
            mask[std::size_t(y) * w + x] = near ? 255 : 0;
            inked += near;
        }
    // 0.01 < inked / n < 0.7, in integers.
    const std::size_t n = mask.size();
    if (!(inked * 100 > n && inked * 10 < n * 7)) return std::nullopt;

    mask = grow(mask, w, h);
    blur(mask, w, h);

    Patch patch{RgbaImage(w, h), rect};
    std::uint8_t* out = patch.image.data();
    for (const std::uint8_t alpha : mask) {
        out[0] = std::uint8_t(ink[0]);
        out[1] = std::uint8_t(ink[1]);
        out[2] = std::uint8_t(ink[2]);
        out[3] = alpha;
        out += 4;
    }
    return patch;
}

} // namespace vorlin::pdf
