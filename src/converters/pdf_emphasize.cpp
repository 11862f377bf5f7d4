// Emphasis painted rather than typeset: every glyph of an emphasised prefix
// gets its own ink, grown by a pixel, laid into a transparent overlay.

#include "converters/pdf_preserve.h"

#include "core/utf8.h"

#include <algorithm>
#include <cmath>

namespace vorlin::pdf {

namespace {

// Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), so the pair C3 A9 counts as one.
// Glyph offsets need this unit because the prefixes are taken from decoded UTF-32 text.
std::size_t code_points(std::string_view utf8)
{
    std::size_t count = 0;
    for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

} // namespace

// Nothing here clips the patch, so its rect must lie inside the overlay; emphasize makes the
// overlay as large as the page image, to which glyph_coverage cuts its rects.
void composite(Overlay& overlay, const Patch& patch)
{
    const Rect& rect = patch.rect;
    if (!overlay.painted) {
        overlay.painted = rect;
    } else {
        Rect& painted = *overlay.painted;
        painted = {std::min(painted.left, rect.left), std::min(painted.top, rect.top),
                   std::max(painted.right, rect.right), std::max(painted.bottom, rect.bottom)};
    }
    for (int y = rect.top; y < rect.bottom; ++y) {
        const std::uint8_t* src = patch.image.at(0, y - rect.top);
        std::uint8_t* dst = overlay.image.at(rect.left, y);
        for (int x = rect.left; x < rect.right; ++x, src += 4, dst += 4) {
            if (src[3] == 0) continue;
            if (src[3] == 255 || dst[3] == 0) {
                std::copy(src, src + 4, dst);
                continue;
            }
            // Source-over on colours not premultiplied by alpha, hence the division by out, which
            // is above 0 because src[3] is. Alpha 128 over 128 gives a = 0.502, b = 0.25 and a new
            // alpha of 192.
            const double a = src[3] / 255.0;
            const double b = dst[3] / 255.0 * (1 - a);
            const double out = a + b;
            for (int c = 0; c < 3; ++c) dst[c] = std::uint8_t(std::lround((src[c] * a + dst[c] * b) / out));
            dst[3] = std::uint8_t(std::lround(out * 255));
        }
    }
}

Emphasis emphasize(const RgbImage& image, const PageAnalysis& analysis, const Options& options)
{
    Emphasis result{Overlay{RgbaImage(image.width, image.height), std::nullopt}};
    for (const Word& word : analysis.words) {
        const std::u32string text = decode_utf8(word.text).value_or(U"");
        std::vector<Interval> intervals;
        for (const Interval interval : prefixes(text, options)) intervals.push_back(interval);
        if (intervals.empty()) continue;
        const int count = static_cast<int>(intervals.size());
        if (word.origin == "ocr" && word.confidence < MIN_OCR_CONFIDENCE) {
            result.skipped += count;
            continue;
        }

        std::vector<const Glyph*> selected;
        std::size_t offset = 0;
        for (const Glyph& glyph : word.glyphs) {
            const std::size_t end = offset + code_points(glyph.text);
            for (const Interval& interval : intervals) {
                // Half-open ranges: a glyph of two letters at 0 to 2 is taken whole for an
                // interval of 0 to 1. The break keeps a glyph that meets several intervals from
                // being listed twice.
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

        bool complete = true;
        for (const Glyph* glyph : selected) {
            // glyph_coverage returns no patch for a bold glyph, which would otherwise turn the
            // whole word's prefixes from changed to skipped.
            if (glyph->bold) continue;
            if (const auto patch = glyph_coverage(image, *glyph))
                composite(result.overlay, *patch);
            else
                complete = false;
        }
        (complete ? result.changed : result.skipped) += count;
    }
    return result;
}

} // namespace vorlin::pdf
