#include "pdf/input_limits.h"

#include "core/errors.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <map>

#include "core/utf8.h"

namespace vorlin::pdf {

namespace {

constexpr const char* TOO_COMPLEX = "El contenido del PDF es demasiado complejo. Divide o simplifica el archivo.";

// Counts decoded bytes without keeping them, so a compressed bomb never
// takes memory. (qpdf catches what a pipeline throws, so the verdict comes
// after the stream.)
class Counter : public Pipeline {
public:
    Counter(std::uint64_t& page, std::uint64_t& total) : Pipeline("content size", nullptr), page_(page), total_(total) {}
    void write(unsigned char const*, size_t length) override
    {
        page_ += length;
        total_ += length;
    }
    void finish() override {}
    void add(std::uint64_t length)
    {
        page_ += length;
        total_ += length;
    }
    bool over() const { return page_ > MAX_PAGE_STREAM || total_ > MAX_STREAMS; }

private:
    std::uint64_t& page_;
    std::uint64_t& total_;
};

// Decoded length of one stream, without keeping it.
class Length : public Pipeline {
public:
    Length() : Pipeline("stream length", nullptr) {}
    void write(unsigned char const*, size_t length) override { bytes += length; }
    void finish() override {}
    std::uint64_t bytes = 0;
};

// The streams a page draws besides its contents: form XObjects, tiling
// patterns and Type 3 glyph procedures, reached through resource
// dictionaries and theirs, each counted every time it is reached (as it is
// drawn): a form drawn twice by each of twenty nested forms counts a
// million times. Decoded once each.
class DrawnStreams {
public:
    explicit DrawnStreams(Counter& counter) : counter_(counter) {}

    void resources(QPDFObjectHandle dict, int depth)
    {
        if (!dict.isDictionary() || depth > MAX_FORM_DEPTH) return;
        for (const char* kind : {"/XObject", "/Pattern"}) {
            QPDFObjectHandle named = dict.getKey(kind);
            if (!named.isDictionary()) continue;
            for (auto entry : named.ditems()) {
                QPDFObjectHandle item = entry.second;
                if (!item.isStream()) continue;
                QPDFObjectHandle own = item.getDict();
                const bool drawn = own.getKey("/Subtype").isNameAndEquals("/Form") ||
                                   (own.getKey("/PatternType").isInteger() && own.getKey("/PatternType").getIntValue() == 1);
                if (drawn) stream(item, depth);
            }
        }
        QPDFObjectHandle fonts = dict.getKey("/Font");
        if (!fonts.isDictionary()) return;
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

private:
    void stream(QPDFObjectHandle item, int depth)
    {
        count(item);
        resources(item.getDict().getKey("/Resources"), depth + 1);
    }

    void count(QPDFObjectHandle item)
    {
        if (++reached_ > MAX_DRAWN_STREAMS) throw ConversionError(TOO_COMPLEX);
        const QPDFObjGen id = item.getObjGen();
        auto known = sizes_.find(id);
        if (known == sizes_.end()) {
            Length length;
            item.pipeStreamData(&length, 0, qpdf_dl_specialized, true);
            known = sizes_.emplace(id, length.bytes).first;
        }
        counter_.add(known->second);
        if (counter_.over()) throw ConversionError(TOO_COMPLEX);
    }

    Counter& counter_;
    std::map<QPDFObjGen, std::uint64_t> sizes_;
    std::size_t reached_ = 0;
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

std::uint64_t content_size(const OriginalPdf& original, int index, std::uint64_t& total)
{
    std::uint64_t size = 0;
    if (index < 0 || index >= original.page_count()) return size;
    QPDFObjectHandle contents = original.page(index).getKey("/Contents");
    std::vector<QPDFObjectHandle> streams;
    if (contents.isStream()) {
        streams.push_back(contents);
    } else if (contents.isArray()) {
        for (QPDFObjectHandle item : contents.aitems())
            if (item.isStream()) streams.push_back(item);
    }
    Counter counter(size, total);
    for (QPDFObjectHandle& stream : streams) {
        stream.pipeStreamData(&counter, 0, qpdf_dl_specialized, true);
        if (counter.over()) throw ConversionError(TOO_COMPLEX);
    }
    DrawnStreams(counter).resources(QPDFPageObjectHelper(original.page(index)).getAttribute("/Resources", false), 1);
    return size;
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
