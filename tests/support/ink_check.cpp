#include "support/ink_check.h"

#include "core/utf8.h"

namespace vorlin::test {

std::vector<Box> painted_glyphs(const RgbImage& image, const PageAnalysis& analysis, const Options& options,
                                int margin)
{
    std::vector<Box> boxes;
    for (const Word& word : analysis.words) {
        if (word.origin == WordOrigin::Ocr && word.confidence < 70) continue;
        const std::u32string text = decode_utf8(word.text).value_or(U"");
        std::vector<Interval> intervals;
        for (const Interval interval : prefixes(text, options)) intervals.push_back(interval);
        std::size_t offset = 0;
        for (const Glyph& glyph : word.glyphs) {
            const std::size_t end = offset + decode_utf8(glyph.text).value_or(U"").size();
            for (const Interval& interval : intervals)
                if (interval.start < end && interval.end > offset && pdf::glyph_coverage(image, glyph, margin)) {
                    boxes.push_back(*glyph.box);
                    break;
                }
            offset = end;
        }
    }
    return boxes;
}

InkChange ink_change(const RgbImage& before, const RgbImage& after, const std::vector<Box>& boxes)
{
    InkChange change;
    change.gained.assign(boxes.size(), 0);
    for (int y = 0; y < before.height; ++y)
        for (int x = 0; x < before.width; ++x) {
            const std::uint8_t* b = before.at(x, y);
            const std::uint8_t* a = after.at(x, y);
            const int delta = (b[0] + b[1] + b[2]) - (a[0] + a[1] + a[2]);
            if (delta <= 30) continue;
            bool near = false;
            for (std::size_t i = 0; i < boxes.size(); ++i) {
                const Box& box = boxes[i];
                if (x >= box[0] - 3 && x <= box[2] + 3 && y >= box[1] - 3 && y <= box[3] + 3) {
                    near = true;
                    change.gained[i] += delta;
                }
            }
            change.stray += !near;
        }
    return change;
}

RgbImage render_page(const std::string& bytes, int index)
{
    const pdfium::Document document(std::make_shared<const std::string>(bytes));
    return pdf::render(document.page(index)).image;
}

} // namespace vorlin::test
