#include "archive/splice.h"

#include <algorithm>
#include <limits>

namespace vorlin {

void TagScan::start(xmlParserCtxt* context, const XmlElement& element)
{
    if (transcoded(context)) throw NotUtf8Part();
    StartTag tag;
    tag.close = offset(context);
    tag.begin = data_.rfind('<', tag.close);
    tag.empty = tag.close < data_.size() && data_[tag.close] == '/';
    tag.end = tag.empty ? tag.close + 2 : tag.close + 1;
    ++level_;
    if (level_ == 1)
        for (int i = 0; i < element.namespace_count; ++i)
            root_prefixes_.emplace(std::string(text_of(element.namespaces[2 * i + 1])),
                                   std::string(text_of(element.namespaces[2 * i])));
    opened(element, tag);
}

void TagScan::end(xmlParserCtxt* context, const XmlElement& element)
{
    EndTag tag;
    tag.end = offset(context);
    tag.begin = data_.rfind('<', tag.end - 1);
    closed(element, tag);
    --level_;
}

SpliceWriter::SpliceWriter(std::string_view source, std::size_t reserve) : source_(source)
{
    out_.reserve(reserve);
}

void SpliceWriter::replace(std::size_t begin, std::size_t end, std::string_view text)
{
    if (begin < copied_ || end < begin || end > source_.size()) throw PackageDamage("edits out of order");
    out_.append(source_.data() + copied_, begin - copied_);
    out_.append(text);
    copied_ = end;
}

std::string SpliceWriter::finish()
{
    out_.append(source_.substr(copied_));
    copied_ = source_.size();
    return std::move(out_);
}

Edits::Text Edits::add(std::string text)
{
    texts_.push_back(std::move(text));
    return Text(texts_.size() - 1);
}

void Edits::replace(std::size_t begin, std::size_t end, Text text)
{
    constexpr std::size_t LIMIT = std::numeric_limits<std::uint32_t>::max();
    if (end < begin || end > LIMIT) throw PackageDamage("edit out of range");
    edits_.push_back({std::uint32_t(begin), std::uint32_t(end), text});
}

std::string Edits::apply(std::string_view source, Text marked, std::size_t* where)
{
    const auto before = [](const Edit& a, const Edit& b) { return a.begin < b.begin; };
    if (!std::is_sorted(edits_.begin(), edits_.end(), before))
        std::stable_sort(edits_.begin(), edits_.end(), before);
    // The ranges are judged before the size they give is: edits that cut
    // into each other or reach past the source would make it wrap.
    std::size_t size = source.size();
    std::size_t reached = 0;
    for (const Edit& edit : edits_) {
        if (edit.begin < reached || edit.end > source.size()) throw PackageDamage("edits out of order");
        reached = edit.end;
        size += text(edit.text).size() - (edit.end - edit.begin);
    }
    SpliceWriter out(source, size);
    bool found = false;
    for (const Edit& edit : edits_) {
        if (where && !found && edit.text == marked && marked != NOTHING) {
            *where = out.size_at(edit.begin);
            found = true;
        }
        out.replace(edit.begin, edit.end, text(edit.text));
    }
    return out.finish();
}

} // namespace vorlin
