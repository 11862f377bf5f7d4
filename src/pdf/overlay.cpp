// Emphasis painted rather than typeset: every glyph of an emphasised prefix
// gets its own ink, grown by a pixel, laid into a transparent overlay.

#include "pdf/overlay.h"

#include "core/utf8.h"

#include <algorithm>
#include <cmath>

namespace vorlin::pdf {

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", bytes C3 A9, counts
// as 1. The emphasis intervals index decoded code points, so glyph offsets must be in the same
// unit.
std::size_t code_points(std::string_view utf8)
{
    std::size_t count = 0;
    for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

} // namespace

namespace {

// Source-over of one straight-alpha pixel onto another.
inline void blend(std::uint8_t* dst, const std::uint8_t* colour, std::uint8_t alpha)
{
    if (alpha == 0) return;
    // An opaque source or an empty destination is a plain copy. Since alpha is above 0 from here
    // on, `out` below can't be 0 when it divides.
    if (alpha == 255 || dst[3] == 0) {
        dst[0] = colour[0], dst[1] = colour[1], dst[2] = colour[2], dst[3] = alpha;
        return;
    }
    const float a = alpha / 255.0f;
    // Black at alpha 128 over an opaque 200: a is about 0.502 and b 0.498, so the channel becomes
    // 100 and the alpha stays 255.
    const float b = dst[3] / 255.0f * (1 - a);
    const float out = a + b;
    for (int c = 0; c < 3; ++c) dst[c] = std::uint8_t((colour[c] * a + dst[c] * b) / out + 0.5f);
    dst[3] = std::uint8_t(out * 255 + 0.5f);
}

// Has to run for each rectangle laid into the overlay: a reused overlay is cleared by its patch
// list, so ink left out of it would show through on a later page.
void note(Overlay& overlay, const Rect& rect)
{
    overlay.patches.push_back(rect);
    if (!overlay.painted) {
        overlay.painted = rect;
        return;
    }
    Rect& painted = *overlay.painted;
    painted = {std::min(painted.left, rect.left), std::min(painted.top, rect.top), std::max(painted.right, rect.right),
               std::max(painted.bottom, rect.bottom)};
}

} // namespace

void composite(Overlay& overlay, const Patch& patch)
{
    const Rect& rect = patch.rect;
    note(overlay, rect);
    for (int y = rect.top; y < rect.bottom; ++y) {
        // The patch's image starts at its own (0, 0) while the overlay is addressed in page
        // pixels. Nothing is clipped here, so the rectangle must lie inside the overlay.
        const std::uint8_t* src = patch.image.at(0, y - rect.top);
        std::uint8_t* dst = overlay.image.at(rect.left, y);
        for (int x = rect.left; x < rect.right; ++x, src += 4, dst += 4) blend(dst, src, src[3]);
    }
}

void composite(Overlay& overlay, const InkMask& ink)
{
    const Rect& rect = ink.rect;
    note(overlay, rect);
    const int w = rect.right - rect.left;
    for (int y = rect.top; y < rect.bottom; ++y) {
        const std::uint8_t* alpha = &ink.alpha[std::size_t(y - rect.top) * std::size_t(w)];
        std::uint8_t* dst = overlay.image.at(rect.left, y);
        for (int x = 0; x < w; ++x, dst += 4) blend(dst, ink.colour.data(), alpha[x]);
    }
}

Emphasis emphasize(const RgbImage& image, const PageAnalysis& analysis, const Options& options, Overlay reuse,
                   int dpi)
{
    Emphasis result;
    if (reuse.image.width == image.width && reuse.image.height == image.height && reuse.image.data()) {
        // With bounds but no patch list, the whole bounds are cleared instead.
        if (reuse.patches.empty() && reuse.painted) reuse.patches.push_back(*reuse.painted);
        for (const Rect& patch : reuse.patches) {
            const std::size_t bytes = std::size_t(patch.right - patch.left) * 4;
            for (int y = patch.top; y < patch.bottom; ++y) std::fill_n(reuse.image.at(patch.left, y), bytes, 0);
        }
        reuse.patches.clear();
        result.overlay = Overlay{std::move(reuse.image), std::nullopt, std::move(reuse.patches)};
    } else {
        result.overlay = Overlay{RgbaImage(image.width, image.height), std::nullopt, {}};
    }
    InkMask ink;
    const int margin = coverage_margin(dpi);
    for (const Word& word : analysis.words) {
        const std::u32string text = decode_utf8(word.text).value_or(U"");
        std::vector<Interval> intervals;
        for (const Interval interval : prefixes(text, options)) intervals.push_back(interval);
        if (intervals.empty()) continue;
        const int count = static_cast<int>(intervals.size());
        // Only recognised words are held to the confidence limit; words of another origin are
        // painted whatever their confidence says.
        if (word.origin == WordOrigin::Ocr && word.confidence < MIN_OCR_CONFIDENCE) {
            result.skipped += count;
            continue;
        }

        std::vector<const Glyph*> selected;
        std::size_t offset = 0;
        for (const Glyph& glyph : word.glyphs) {
            const std::size_t end = offset + code_points(glyph.text);
            for (const Interval& interval : intervals) {
                // Half-open ranges overlap: a ligature glyph "fi" covers 0 to 2, so an interval
                // from 0 to 1 takes it whole. The break keeps a glyph touched by two intervals
                // from being blended twice, which would thicken its partial alphas.
                if (interval.start < end && interval.end > offset) {
                    selected.push_back(&glyph);
                    break;
                }
            }
            offset = end;
        }
        if (selected.empty()) {
            result.skipped += count;
            continue;
        }

        // One glyph without ink moves all the word's intervals to `skipped`, though its other
        // glyphs are still painted. Glyphs already bold need no ink and count as done.
        bool complete = true;
        for (const Glyph* glyph : selected) {
            if (glyph->bold) continue;
            if (glyph_ink(image, *glyph, ink, margin))
                composite(result.overlay, ink);
            else
                complete = false;
        }
        (complete ? result.changed : result.skipped) += count;
    }
    return result;
}

} // namespace vorlin::pdf
