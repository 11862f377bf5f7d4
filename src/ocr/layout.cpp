#include "ocr/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vorlin::ocr {

namespace {

// Luminance below half.
bool dark(const std::uint8_t* p) { return (77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8 < 128; }

// Runs of lines with more than `speck` dark pixels, apart by at least two
// lines without.
int ink_runs(const std::vector<int>& ink, int speck)
{
    int runs = 0, blank = 2;
    for (const int count : ink) {
        if (count > speck) {
            if (blank >= 2) ++runs;
            blank = 0;
        } else {
            ++blank;
        }
    }
    return runs;
}

// Each row (`across`) or column of the image, away from its outer margins
// (4 % on each side of the lines counted): its dark pixels, and the strokes
// that cross it (dark pixels after a light one along the line). Strokes
// measure the work of reading better than ink: a heading in large bold type
// has much ink and few letters.
struct Profile {
    std::vector<int> dark, strokes;
};

Profile inner_ink(const RgbImage& image, bool across)
{
    const int length = across ? image.width : image.height;
    const int from = length / 25, to = length - length / 25;
    const std::size_t lines = std::size_t(across ? image.height : image.width);
    Profile profile{std::vector<int>(lines, 0), std::vector<int>(lines, 0)};
    const std::ptrdiff_t step = across ? 3 : std::ptrdiff_t(image.width) * 3; // to the next pixel along the line
    for (int y = across ? 0 : from; y < (across ? image.height : to); ++y) {
        const std::uint8_t* p = image.at(across ? from : 0, y);
        const int end = across ? to : image.width;
        for (int x = across ? from : 0; x < end; ++x, p += 3) {
            if (!dark(p)) continue;
            const std::size_t line = std::size_t(across ? y : x);
            ++profile.dark[line];
            // The first pixel counted on a line starts a stroke.
            const bool first = across ? x == from : y == from;
            profile.strokes[line] += first || !dark(p - step);
        }
    }
    return profile;
}

// Whether the lines just above and below rows [top, bottom) (3 % of the
// page's height on each side) are one column: no blank gutter runs down
// between their inks. Only there does a page cut across keep its reading
// order when the parts are read one after the other: a column that went on
// below the cut would be read after the columns beside it.
bool one_column_around(const RgbImage& image, int top, int bottom)
{
    const int reach = image.height * 3 / 100;
    const int from = std::max(0, top - reach), to = std::min(image.height, bottom + reach);
    const int left = image.width / 25, right = image.width - image.width / 25;
    std::vector<int> ink(std::size_t(right - left), 0);
    for (int y = from; y < to; ++y) {
        const std::uint8_t* p = image.at(left, y);
        for (int x = left; x < right; ++x, p += 3) ink[std::size_t(x - left)] += dark(p);
    }
    // A gap between words is narrower than a gutter between columns.
    const int gutter = std::max(8, image.width / 80);
    int blank = 0;
    bool inked = false;
    for (const int count : ink) {
        if (count > 0) {
            if (inked && blank >= gutter) return false;
            inked = true;
            blank = 0;
        } else {
            ++blank;
        }
    }
    return true;
}

// The middle of the blank band that shares the strokes most evenly, each
// side holding at least a quarter of them, among the bands `allowed`
// accepts.
template <class Allowed>
std::optional<int> even_band(const Profile& profile, int speck, int least_band, Allowed allowed)
{
    const std::vector<int>& ink = profile.dark;
    const int size = int(ink.size());
    long total = 0;
    for (const int count : profile.strokes) total += count;
    if (total == 0) return std::nullopt;
    std::optional<int> best;
    double best_distance = 0.25;
    long before = 0; // strokes before line i
    for (int i = 0; i < size;) {
        if (ink[std::size_t(i)] > speck) {
            before += profile.strokes[std::size_t(i++)];
            continue;
        }
        const int start = i;
        long band = 0;
        while (i < size && ink[std::size_t(i)] <= speck) band += profile.strokes[std::size_t(i++)];
        if (i - start >= least_band) {
            const double share = (double(before) + double(band) / 2.0) / double(total);
            if (std::abs(share - 0.5) <= best_distance && allowed(start, i)) {
                best_distance = std::abs(share - 0.5);
                // The band's emptiest line nearest its middle: a thin
                // stroke (a lone "I") may lie within it.
                const int middle = start + (i - start) / 2;
                best = middle;
                for (int line = start; line < i; ++line)
                    if (ink[std::size_t(line)] < ink[std::size_t(*best)] ||
                        (ink[std::size_t(line)] == ink[std::size_t(*best)] &&
                         std::abs(line - middle) < std::abs(*best - middle)))
                        best = line;
            }
        }
        before += band;
    }
    return best;
}

} // namespace

bool lines_upside_down(const RgbImage& image)
{
    if (image.width <= 0 || image.height <= 0) return false;
    const std::vector<int> ink = inner_ink(image, true).dark;
    const int speck = std::max(2, image.width / 200);
    long rising = 0, hanging = 0;
    int lines = 0;
    for (int y = 0; y < image.height;) {
        if (ink[std::size_t(y)] <= speck) {
            ++y;
            continue;
        }
        const int start = y;
        while (y < image.height && (ink[std::size_t(y)] > speck || (y + 1 < image.height && ink[std::size_t(y + 1)] > speck)))
            ++y;
        const int end = y; // rows [start, end) hold one line
        if (end - start < 8 || end - start > image.height / 10) continue;
        // The line's core: its rows at least 40 % as dark as its darkest.
        const int darkest = *std::max_element(ink.begin() + start, ink.begin() + end);
        int top = start, bottom = end - 1;
        while (ink[std::size_t(top)] * 10 < darkest * 4) ++top;
        while (ink[std::size_t(bottom)] * 10 < darkest * 4) --bottom;
        for (int row = start; row < top; ++row) rising += ink[std::size_t(row)];
        for (int row = bottom + 1; row < end; ++row) hanging += ink[std::size_t(row)];
        ++lines;
    }
    return lines >= 5 && hanging * 2 > rising * 3;
}

bool lines_run_down(const RgbImage& image)
{
    if (image.width <= 0 || image.height <= 0) return false;
    const int rows = ink_runs(inner_ink(image, true).dark, std::max(2, image.width / 500));
    const int columns = ink_runs(inner_ink(image, false).dark, std::max(2, image.height / 500));
    return columns >= 12 && columns >= 3 * rows;
}

std::optional<Cut> find_cut(const RgbImage& image)
{
    if (std::int64_t(image.width) * image.height < MIN_SPLIT_PIXELS) return std::nullopt;
    const int inner_width = image.width - 2 * (image.width / 25);
    // Across, any gap between lines, a speck of dust allowed in it; down,
    // only a clear gutter between columns, wider than the gaps between the
    // words of a heading above them (a column through a heading's letters
    // holds few dark pixels).
    const auto across = [&image](int top, int bottom) { return one_column_around(image, top, bottom); };
    if (const auto row = even_band(inner_ink(image, true), std::max(2, inner_width / 200),
                                   std::max(4, image.height / 400), across))
        return Cut{true, *row};
    const auto down = [](int, int) { return true; };
    if (const auto column = even_band(inner_ink(image, false), 2, std::max(8, image.width / 60), down))
        return Cut{false, *column};
    return std::nullopt;
}

RgbImage part_of(const RgbImage& image, const Cut& cut, int part)
{
    if (cut.across) {
        const int top = part == 0 ? 0 : std::clamp(cut.at, 0, image.height);
        const int bottom = part == 0 ? std::clamp(cut.at, 0, image.height) : image.height;
        RgbImage rows(image.width, bottom - top);
        if (!rows.pixels.empty()) std::memcpy(rows.pixels.data(), image.at(0, top), rows.pixels.size());
        return rows;
    }
    const int left = part == 0 ? 0 : std::clamp(cut.at, 0, image.width);
    const int right = part == 0 ? std::clamp(cut.at, 0, image.width) : image.width;
    RgbImage columns(right - left, image.height);
    if (columns.width > 0)
        for (int y = 0; y < image.height; ++y)
            std::memcpy(columns.at(0, y), image.at(left, y), std::size_t(columns.width) * 3);
    return columns;
}

} // namespace vorlin::ocr
