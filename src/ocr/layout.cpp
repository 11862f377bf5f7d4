#include "ocr/layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vorlin::ocr {

namespace {

bool dark(const std::uint8_t* p) { return (77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8 < 128; }

// Dark pixels (luminance below half) in each row of the image.
std::vector<int> row_ink(const RgbImage& image)
{
    std::vector<int> ink(std::size_t(image.height), 0);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* p = image.at(0, y);
        for (int x = 0; x < image.width; ++x, p += 3) ink[std::size_t(y)] += dark(p);
    }
    return ink;
}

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

} // namespace

bool lines_run_down(const RgbImage& image)
{
    if (image.width <= 0 || image.height <= 0) return false;
    const std::vector<int> across = row_ink(image);
    std::vector<int> down(std::size_t(image.width), 0);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* p = image.at(0, y);
        for (int x = 0; x < image.width; ++x, p += 3) down[std::size_t(x)] += dark(p);
    }
    const int rows = ink_runs(across, std::max(2, image.width / 500));
    const int columns = ink_runs(down, std::max(2, image.height / 500));
    return columns >= 12 && columns >= 3 * rows;
}

namespace {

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

// The middle of the blank band that shares the strokes most evenly, each
// side holding at least a quarter of them.
std::optional<int> even_band(const Profile& profile, int line_length)
{
    const std::vector<int>& ink = profile.dark;
    const int size = int(ink.size());
    long total = 0;
    for (const int count : profile.strokes) total += count;
    if (total == 0) return std::nullopt;
    const int speck = std::max(2, line_length / 200);
    const int least_band = std::max(4, size / 400);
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
            if (std::abs(share - 0.5) <= best_distance) {
                best_distance = std::abs(share - 0.5);
                best = start + (i - start) / 2;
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

std::optional<Cut> find_cut(const RgbImage& image)
{
    if (long(image.width) * image.height < MIN_SPLIT_PIXELS) return std::nullopt;
    const int inner_width = image.width - 2 * (image.width / 25);
    if (const auto row = even_band(inner_ink(image, true), inner_width)) return Cut{true, *row};
    const int inner_height = image.height - 2 * (image.height / 25);
    if (const auto column = even_band(inner_ink(image, false), inner_height)) return Cut{false, *column};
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

std::vector<Word> in_reading_order(std::vector<Block> upper, std::vector<Block> lower, const Cut& cut_at,
                                   int page_height)
{
    const int cut = cut_at.at;
    // How far from the cut a block still reaches it: a little over a line
    // gap and a paragraph's space at any resolution.
    const double reach = 0.03 * page_height;
    std::vector<Word> words;
    const auto take = [&words](Block& block) {
        words.insert(words.end(), std::make_move_iterator(block.words.begin()),
                     std::make_move_iterator(block.words.end()));
    };
    std::vector<bool> taken(lower.size(), false);
    for (Block& block : upper) {
        take(block);
        if (!cut_at.across) continue;
        if (!block.box || (*block.box)[3] < cut - reach) continue;
        const auto [left, top, right, bottom] = *block.box;
        for (std::size_t i = 0; i < lower.size(); ++i) {
            if (taken[i] || !lower[i].box || (*lower[i].box)[1] > cut + reach) continue;
            const auto [under_left, under_top, under_right, under_bottom] = *lower[i].box;
            const double shared = std::min(right, under_right) - std::max(left, under_left);
            const double narrower = std::min(right - left, under_right - under_left);
            if (narrower <= 0 || shared < 0.5 * narrower) continue;
            take(lower[i]);
            taken[i] = true;
        }
    }
    for (std::size_t i = 0; i < lower.size(); ++i)
        if (!taken[i]) take(lower[i]);
    return words;
}

} // namespace vorlin::ocr
