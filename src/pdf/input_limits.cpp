#include "pdf/input_limits.h"

#include "pdf/content_scanner.h"

#include "core/errors.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <stdexcept>
#include <vector>

#include "core/utf8.h"

namespace vorlin::pdf {

namespace {

constexpr const char* TOO_COMPLEX = "El contenido del PDF es demasiado complejo. Divide o simplifica el archivo.";

// Counts from a document saturate here instead of wrapping; every limit is
// far below.
constexpr std::uint64_t CEILING = std::uint64_t(1) << 62;

std::uint64_t times(std::uint64_t a, std::uint64_t b)
{
    if (a == 0 || b == 0) return 0;
    return a > CEILING / b ? CEILING : std::min(CEILING, a * b);
}

std::uint64_t plus(std::uint64_t a, std::uint64_t b) { return std::min(CEILING, std::min(a, CEILING) + std::min(b, CEILING)); }

// One page's reckoning against its budget and the document's: what its
// content draws, and what that draws, each as many times as it is drawn.
class PageContent {
public:
    PageContent(ContentBudget& budget, QPDFObjectHandle resources) : budget_(budget), page_resources_(resources) {}

    // A content stream of the page, in the font the one before it left
    // selected (they are one content, cut anywhere).
    void contents(QPDFObjectHandle stream)
    {
        draw(stream, page_resources_, font_, 1, 1);
        if (const std::string& last = measure(stream).last_font; !last.empty())
            font_ = named(page_resources_, "/Font", last);
    }

    // An annotation's appearances (normal, rollover, down, each a form or
    // one per state), drawn after the page: false, with nothing counted,
    // when they would pass the budget.
    bool appearances(QPDFObjectHandle annotation)
    {
        const Checkpoint saved{page_, reached_, looked_up_, budget_.total, added_.size(), way_.size()};
        try {
            QPDFObjectHandle kinds = annotation.isDictionary() ? annotation.getKey("/AP") : QPDFObjectHandle::newNull();
            if (!kinds.isDictionary()) return true;
            for (auto kind : kinds.ditems()) {
                if (kind.second.isStream()) {
                    form(kind.second);
                } else if (kind.second.isDictionary()) {
                    for (auto state : kind.second.ditems())
                        if (state.second.isStream()) form(state.second);
                }
            }
            return true;
        } catch (const ConversionError&) {
            page_ = saved.page;
            reached_ = saved.reached;
            looked_up_ = saved.looked_up;
            budget_.total = saved.total;
            // Their sizes stay known, so that no stream is decoded twice.
            for (std::size_t i = saved.added; i < added_.size(); ++i) budget_.uncounted.insert(added_[i]);
            added_.resize(saved.added);
            way_.resize(saved.way);
            return false;
        }
    }

    std::uint64_t size() const { return page_; }

private:
    struct Checkpoint {
        std::uint64_t page, reached, looked_up, total;
        std::size_t added, way;
    };

    void form(QPDFObjectHandle stream)
    {
        QPDFObjectHandle own = stream.getDict().getKey("/Resources");
        draw(stream, own.isDictionary() ? own : page_resources_, QPDFObjectHandle::newNull(), 1, 2);
    }

    // Draws `stream` `times` times with `resources`, in `font` where its
    // text selects none.
    void draw(QPDFObjectHandle stream, QPDFObjectHandle resources, QPDFObjectHandle font, std::uint64_t times_drawn,
              int depth)
    {
        // Deeper nesting than real documents use is refused, not followed:
        // what it would draw further down is not counted.
        if (depth > MAX_FORM_DEPTH + 1) throw ConversionError(TOO_COMPLEX);
        reached_ = plus(reached_, times_drawn);
        if (reached_ > MAX_DRAWN_STREAMS) throw ConversionError(TOO_COMPLEX);
        // The map's elements stay where they are while it grows.
        const StreamUses& uses = measure(stream);
        page_ = plus(page_, times(uses.bytes, times_drawn));
        if (page_ > MAX_PAGE_STREAM || budget_.total > MAX_STREAMS) throw ConversionError(TOO_COMPLEX);

        way_.push_back(stream.getObjGen());
        // Each name looked up once per drawing: bounded apart from the
        // drawings, since a name may resolve to nothing drawn.
        looked_up_ = plus(looked_up_, uses.xobjects.size() + uses.patterns.size() + uses.fonts.size() + uses.glyphs.size());
        if (looked_up_ > MAX_LOOKUPS) throw ConversionError(TOO_COMPLEX);

        for (const auto& [key, count] : uses.xobjects) {
            QPDFObjectHandle item = named(resources, "/XObject", key.first);
            if (!item.isStream() || !item.getDict().getKey("/Subtype").isNameAndEquals("/Form") || on_way(item))
                continue;
            QPDFObjectHandle own = item.getDict().getKey("/Resources");
            draw(item, own.isDictionary() ? own : resources, key.second.empty() ? font : named(resources, "/Font", key.second),
                 times(times_drawn, count), depth + 1);
        }
        for (const auto& [name, count] : uses.patterns) {
            QPDFObjectHandle item = named(resources, "/Pattern", name);
            if (!item.isStream() || on_way(item)) continue;
            QPDFObjectHandle type = item.getDict().getKey("/PatternType");
            if (!type.isInteger() || type.getIntValue() != 1) continue;
            QPDFObjectHandle own = item.getDict().getKey("/Resources");
            draw(item, own.isDictionary() ? own : resources, QPDFObjectHandle::newNull(), times(times_drawn, count),
                 depth + 1);
        }
        // A Type 3 font's glyphs that draw only their own paths and images
        // are drawn once per size and then copied: they count once for each
        // drawing of a stream that selects the font.
        for (const std::string& name : uses.fonts) {
            QPDFObjectHandle selected = named(resources, "/Font", name);
            for (QPDFObjectHandle glyph : procedures(selected))
                if (!measure(glyph).reaches()) count_plain(glyph, times_drawn);
        }
        // The others are drawn anew for every glyph shown.
        for (const auto& [name, shown] : uses.glyphs) {
            QPDFObjectHandle shown_in = name.empty() ? font : named(resources, "/Font", name);
            const std::vector<QPDFObjectHandle> glyphs = procedures(shown_in);
            if (glyphs.empty()) continue;
            QPDFObjectHandle own = shown_in.getKey("/Resources");
            for (QPDFObjectHandle glyph : glyphs) {
                if (!measure(glyph).reaches()) continue;
                if (on_way(glyph)) throw ConversionError(TOO_COMPLEX);
                draw(glyph, own.isDictionary() ? own : resources, QPDFObjectHandle::newNull(), times(times_drawn, shown),
                     depth + 1);
            }
        }
        way_.pop_back();
    }

    static QPDFObjectHandle named(QPDFObjectHandle resources, const char* category, const std::string& name)
    {
        if (!resources.isDictionary()) return QPDFObjectHandle::newNull();
        QPDFObjectHandle items = resources.getKey(category);
        return items.isDictionary() ? items.getKey(name) : QPDFObjectHandle::newNull();
    }

    // The glyph procedures of a Type 3 font (none for any other font).
    std::vector<QPDFObjectHandle> procedures(QPDFObjectHandle font)
    {
        std::vector<QPDFObjectHandle> glyphs;
        if (!font.isDictionary() || !font.getKey("/Subtype").isNameAndEquals("/Type3")) return glyphs;
        QPDFObjectHandle all = font.getKey("/CharProcs");
        if (!all.isDictionary()) return glyphs;
        for (auto glyph : all.ditems())
            if (glyph.second.isStream()) glyphs.push_back(glyph.second);
        looked_up_ = plus(looked_up_, glyphs.size());
        if (looked_up_ > MAX_LOOKUPS) throw ConversionError(TOO_COMPLEX);
        return glyphs;
    }

    bool on_way(QPDFObjectHandle stream) const
    {
        const QPDFObjGen id = stream.getObjGen();
        return id.isIndirect() && std::find(way_.begin(), way_.end(), id) != way_.end();
    }

    void count_plain(QPDFObjectHandle glyph, std::uint64_t times_drawn)
    {
        reached_ = plus(reached_, times_drawn);
        if (reached_ > MAX_DRAWN_STREAMS) throw ConversionError(TOO_COMPLEX);
        page_ = plus(page_, times(measure(glyph).bytes, times_drawn));
        if (page_ > MAX_PAGE_STREAM || budget_.total > MAX_STREAMS) throw ConversionError(TOO_COMPLEX);
    }

    // What the stream uses, read once for the whole document; the document's
    // total counts each stream once.
    const StreamUses& measure(QPDFObjectHandle stream)
    {
        const QPDFObjGen id = stream.getObjGen();
        if (id.isIndirect()) {
            if (const auto known = budget_.streams.find(id); known != budget_.streams.end()) {
                if (budget_.uncounted.erase(id) > 0) {
                    budget_.total = plus(budget_.total, known->second.bytes);
                    added_.push_back(id);
                }
                return known->second;
            }
        }
        ContentScanner scanner;
        try {
            stream.pipeStreamData(&scanner, 0, qpdf_dl_specialized, true);
        } catch (const ScanStopped&) {
        }
        if (scanner.image_too_large()) throw ConversionError(TOO_COMPLEX);
        budget_.total = plus(budget_.total, scanner.uses().bytes);
        if (!id.isIndirect()) return direct_.emplace_back(std::move(scanner.uses())); // not read from the file
        added_.push_back(id);
        return budget_.streams.emplace(id, std::move(scanner.uses())).first->second;
    }

    // Names looked up for one page: a hundred for each drawing it may make.
    static constexpr std::uint64_t MAX_LOOKUPS = 100 * std::uint64_t(MAX_DRAWN_STREAMS);

    ContentBudget& budget_;
    QPDFObjectHandle page_resources_;
    QPDFObjectHandle font_ = QPDFObjectHandle::newNull(); // selected by the page's content so far
    std::uint64_t page_ = 0;
    std::uint64_t reached_ = 0;
    std::uint64_t looked_up_ = 0;
    std::vector<QPDFObjGen> way_;   // the streams being drawn, outermost first
    std::vector<QPDFObjGen> added_; // streams this page measured first
    std::deque<StreamUses> direct_;
};

bool is_line_boundary(char32_t c)
{
    return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) || c == 0x85 ||
           c == 0x2028 || c == 0x2029;
}

std::u32string_view strip(std::u32string_view text)
{
    while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
    return text;
}

// A block's lines (split like str.splitlines, with no empty last line),
// each stripped, joined by single spaces.
std::u32string join_lines(std::u32string_view block)
{
    std::u32string out;
    bool first = true;
    std::size_t start = 0;
    while (start < block.size()) {
        std::size_t end = start;
        while (end < block.size() && !is_line_boundary(block[end])) ++end;
        if (!first) out += U' ';
        out += strip(block.substr(start, end - start));
        first = false;
        if (end < block.size() && block[end] == U'\r' && end + 1 < block.size() && block[end + 1] == U'\n') ++end;
        start = end + 1;
    }
    return std::u32string(strip(out));
}

} // namespace

std::uint64_t content_size(const OriginalPdf& original, int index, ContentBudget& budget,
                           std::vector<std::size_t>* heavy_annotations)
{
    if (index < 0 || index >= original.page_count()) return 0;
    QPDFObjectHandle page = original.page(index);
    if (!page.isDictionary()) return 0;
    QPDFObjectHandle contents = page.getKey("/Contents");
    PageContent content(budget, QPDFPageObjectHelper(page).getAttribute("/Resources", false));
    if (contents.isStream()) {
        content.contents(contents);
    } else if (contents.isArray()) {
        for (QPDFObjectHandle item : contents.aitems())
            if (item.isStream()) content.contents(item);
    }
    if (heavy_annotations) {
        QPDFObjectHandle annotations = page.getKey("/Annots");
        if (annotations.isArray()) {
            std::size_t position = 0;
            for (QPDFObjectHandle annotation : annotations.aitems()) {
                if (!content.appearances(annotation)) heavy_annotations->push_back(position);
                ++position;
            }
        }
    }
    return content.size();
}

std::string page_box_message(int index)
{
    return "La página " + std::to_string(index + 1) +
           " tiene un tamaño que no se puede representar. Divide el documento o quita esa página.";
}

void check_page_box(const OriginalPdf& original, int index)
{
    if (index < 0 || index >= original.page_count()) return;
    QPDFObjectHandle page = original.page(index);
    // qpdf reads a page dictionary as null when it cannot hold one of its
    // numbers (past 64 bits): the copy would hold no page there.
    if (!page.isDictionary()) throw ConversionError(page_box_message(index));
    QPDFPageObjectHelper helper(page);
    for (const char* key : {"/MediaBox", "/CropBox"}) {
        QPDFObjectHandle box = helper.getAttribute(key, false);
        if (!box.isArray()) continue;
        for (QPDFObjectHandle number : box.aitems()) {
            if (number.isInteger()) {
                const long long value = number.getIntValue();
                if (value < INT_MIN || value > INT_MAX) throw ConversionError(page_box_message(index));
            } else if (number.isReal()) {
                const double value = number.getNumericValue();
                if (!std::isfinite(value) || std::abs(value) > double(FLT_MAX))
                    throw ConversionError(page_box_message(index));
            }
        }
    }
}

std::u32string page_text(std::u32string_view text)
{
    std::u32string unified;
    unified.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == U'\r') {
            unified += U'\n';
            if (i + 1 < text.size() && text[i + 1] == U'\n') ++i;
        } else {
            unified += text[i];
        }
    }

    // Blocks end at a line feed followed, after any white space, by another.
    std::vector<std::u32string> blocks;
    std::size_t start = 0;
    for (std::size_t i = 0; i < unified.size(); ++i) {
        if (unified[i] != U'\n') continue;
        std::size_t j = i + 1, last_feed = std::u32string::npos;
        while (j < unified.size() && is_white_space(unified[j])) {
            if (unified[j] == U'\n') last_feed = j;
            ++j;
        }
        if (last_feed == std::u32string::npos) continue;
        blocks.push_back(join_lines(std::u32string_view(unified).substr(start, i - start)));
        start = last_feed + 1;
        i = last_feed;
    }
    blocks.push_back(join_lines(std::u32string_view(unified).substr(start)));

    std::u32string out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0) out += U"\n\n";
        out += blocks[i];
    }
    return std::u32string(strip(out));
}

} // namespace vorlin::pdf
