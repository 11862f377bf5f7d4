#include "pdf/input_limits.h"

#include "core/errors.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <map>
#include <vector>

#include "core/utf8.h"

namespace vorlin::pdf {

namespace {

constexpr const char* TOO_COMPLEX = "El contenido del PDF es demasiado complejo. Divide o simplifica el archivo.";

// Counts decoded bytes without keeping them, so a compressed bomb never
// takes memory. (qpdf catches what a pipeline throws, so the verdict comes
// after the stream.)
class Length : public Pipeline {
public:
    Length() : Pipeline("stream length", nullptr) {}
    void write(unsigned char const*, size_t length) override { bytes += length; }
    void finish() override {}
    std::uint64_t bytes = 0;
};

// One page's reckoning against its budget and the document's.
class PageContent {
public:
    explicit PageContent(ContentBudget& budget) : budget_(budget) {}

    // A content stream of the page: counted once, like any stream drawn.
    void contents(QPDFObjectHandle stream) { count(stream); }

    // The forms, tiling patterns and Type 3 glyph procedures a resource
    // dictionary reaches, and theirs, each counted every time it is reached
    // (as it is drawn): a form drawn twice by each of twenty nested forms
    // counts a million times.
    void resources(QPDFObjectHandle dict, int depth)
    {
        if (!dict.isDictionary() || depth > MAX_FORM_DEPTH) return;
        // A dictionary that reaches itself (a form whose resources are the
        // page's own) is not entered again on the same way down.
        const QPDFObjGen id = dict.getObjGen();
        if (id.isIndirect()) {
            if (std::find(way_.begin(), way_.end(), id) != way_.end()) return;
            way_.push_back(id);
        }
        for (const char* kind : {"/XObject", "/Pattern"}) {
            QPDFObjectHandle named = dict.getKey(kind);
            if (!named.isDictionary()) continue;
            for (auto entry : named.ditems()) {
                QPDFObjectHandle item = entry.second;
                if (!item.isStream()) continue;
                QPDFObjectHandle own = item.getDict();
                QPDFObjectHandle pattern = own.getKey("/PatternType");
                if (own.getKey("/Subtype").isNameAndEquals("/Form") || (pattern.isInteger() && pattern.getIntValue() == 1)) {
                    count(item);
                    resources(own.getKey("/Resources"), depth + 1);
                }
            }
        }
        QPDFObjectHandle fonts = dict.getKey("/Font");
        if (fonts.isDictionary()) {
            for (auto entry : fonts.ditems()) {
                QPDFObjectHandle font = entry.second;
                if (!font.isDictionary() || !font.getKey("/Subtype").isNameAndEquals("/Type3")) continue;
                QPDFObjectHandle procedures = font.getKey("/CharProcs");
                if (procedures.isDictionary())
                    for (auto glyph : procedures.ditems())
                        if (glyph.second.isStream()) count(glyph.second);
                resources(font.getKey("/Resources"), depth + 1);
            }
        }
        if (id.isIndirect()) way_.pop_back();
    }

    // An annotation's appearances (normal, rollover, down, each a form or
    // one per state), drawn after the page: false, with nothing counted,
    // when they would pass the budget.
    bool appearances(QPDFObjectHandle annotation)
    {
        const Checkpoint saved{page_, reached_, budget_.total, added_.size(), way_.size()};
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
        std::uint64_t page;
        std::size_t reached;
        std::uint64_t total;
        std::size_t added, way;
    };

    void form(QPDFObjectHandle stream)
    {
        count(stream);
        resources(stream.getDict().getKey("/Resources"), 2);
    }

    void count(QPDFObjectHandle stream)
    {
        if (++reached_ > MAX_DRAWN_STREAMS) throw ConversionError(TOO_COMPLEX);
        const QPDFObjGen id = stream.getObjGen();
        auto known = id.isIndirect() ? budget_.sizes.find(id) : budget_.sizes.end();
        std::uint64_t bytes = 0;
        if (known != budget_.sizes.end()) {
            bytes = known->second;
            if (budget_.uncounted.erase(id) > 0) {
                budget_.total += bytes;
                added_.push_back(id);
            }
        } else {
            Length length;
            stream.pipeStreamData(&length, 0, qpdf_dl_specialized, true);
            bytes = length.bytes;
            budget_.total += bytes; // the document's total: each stream once
            if (id.isIndirect()) {
                budget_.sizes.emplace(id, bytes);
                added_.push_back(id);
            }
        }
        page_ += bytes;
        if (page_ > MAX_PAGE_STREAM || budget_.total > MAX_STREAMS) throw ConversionError(TOO_COMPLEX);
    }

    ContentBudget& budget_;
    std::uint64_t page_ = 0;
    std::size_t reached_ = 0;
    std::vector<QPDFObjGen> way_;
    std::vector<QPDFObjGen> added_; // streams this page measured first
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
    QPDFObjectHandle contents = page.getKey("/Contents");
    PageContent content(budget);
    if (contents.isStream()) {
        content.contents(contents);
    } else if (contents.isArray()) {
        for (QPDFObjectHandle item : contents.aitems())
            if (item.isStream()) content.contents(item);
    }
    content.resources(QPDFPageObjectHelper(page).getAttribute("/Resources", false), 1);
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
