#include "odt/restore.h"

#include "archive/xml.h"
#include "core/limits.h"
#include "odt/package.h"

#include <algorithm>
#include <vector>

namespace vorlin::odt {
namespace {

std::string_view text_of(const xmlChar* text)
{
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

bool named(const XmlElement& element, std::string_view ns, std::string_view local)
{
    return text_of(element.uri) == ns && text_of(element.local) == local;
}

bool names_style(const XmlElement& element, std::string_view style)
{
    for (int i = 0; i < element.attribute_count; ++i) {
        const xmlChar** attribute = element.attributes + 5 * i;
        if (text_of(attribute[0]) == "name" && text_of(attribute[2]) == STYLE)
            return std::string_view(reinterpret_cast<const char*>(attribute[3]),
                                    static_cast<std::size_t>(attribute[4] - attribute[3])) == style;
    }
    return false;
}

struct Range {
    std::size_t begin = 0, end = 0;
};

// Finds our spans, our style and the automatic styles element around it,
// all by their bytes.
class Finder : public XmlEvents {
public:
    Finder(std::string_view data, std::string_view style) : data_(data), style_(style) {}

    Prefixes root_prefixes;
    std::vector<Range> span_bytes; // open and close tags of our spans
    std::optional<Range> ours;     // our style element
    std::optional<Range> container;
    std::size_t container_open_end = 0; // just past the '>' of its start tag
    std::size_t container_close = 0;    // where its end tag begins

    void start(xmlParserCtxt* context, const XmlElement& element) override
    {
        if (transcoded(context)) throw ConversionError(DAMAGED);
        const std::size_t at = offset(context);
        const std::size_t begin = data_.rfind('<', at);
        const bool empty = at < data_.size() && data_[at] == '/';
        const std::size_t tag_end = empty ? at + 2 : at + 1;
        ++depth_;
        // Our spans hold text only.
        if (!spans_.empty() && spans_.back().depth + 1 == depth_) spans_.back().ours = false;

        if (depth_ == 1)
            for (int i = 0; i < element.namespace_count; ++i)
                root_prefixes.emplace(std::string(text_of(element.namespaces[2 * i + 1])),
                                      std::string(text_of(element.namespaces[2 * i])));
        if (depth_ == 2 && !container && named(element, OFFICE, "automatic-styles")) {
            container = Range{begin, tag_end};
            container_open_end = tag_end;
            in_container_ = !empty;
        }
        if (depth_ == 3 && in_container_ && !ours && !style_depth_ && named(element, STYLE, "style") &&
            names_style(element, style_)) {
            style_depth_ = depth_;
            style_begin_ = begin;
        }
        if (!empty && named(element, TEXT, "span")) {
            // As we write it in a paragraph with that prefix, or in one of
            // the default namespace (declaring "text" itself).
            const std::string_view tag = data_.substr(begin, tag_end - begin);
            for (const SpanTags& tags : {span_tags(text_of(element.prefix), style_), span_tags("", style_)})
                if (tag == tags.open) {
                    spans_.push_back({depth_, {begin, tag_end}, tags.close, true});
                    break;
                }
        }
    }

    void end(xmlParserCtxt* context, const XmlElement&) override
    {
        const std::size_t at = offset(context);
        const std::size_t close_begin = data_.rfind('<', at - 1);
        if (!spans_.empty() && spans_.back().depth == depth_) {
            const Open span = std::move(spans_.back());
            spans_.pop_back();
            if (span.ours && data_.substr(close_begin, at - close_begin) == span.close) {
                span_bytes.push_back(span.open);
                span_bytes.push_back({close_begin, at});
            }
        }
        if (style_depth_ == depth_) {
            ours = Range{style_begin_, at};
            style_depth_ = 0;
        }
        if (depth_ == 2 && in_container_) {
            container->end = at;
            container_close = close_begin;
            in_container_ = false;
        }
        --depth_;
    }

private:
    struct Open {
        std::size_t depth;
        Range open;
        std::string close;
        bool ours;
    };
    std::string_view data_;
    std::string_view style_;
    std::size_t depth_ = 0;
    bool in_container_ = false;
    std::size_t style_depth_ = 0, style_begin_ = 0;
    std::vector<Open> spans_;
};

} // namespace

std::string restore_part(std::string_view xml, Part part, std::string_view style, Placement placement,
                         std::optional<std::pair<std::size_t, std::size_t>> record, const CancelPredicate& cancel)
{
    if (placement == Placement::None) return std::string(xml);
    Finder finder(xml, style);
    reading_package(DAMAGED, [&] { scan_xml(xml, finder, cancel, part == Part::Flat ? MAX_INPUT_BYTES : MAX_GROWN); });

    const std::string element = style_element(finder.root_prefixes, style);
    if (!finder.ours || xml.substr(finder.ours->begin, finder.ours->end - finder.ours->begin) != element)
        throw ConversionError(DAMAGED);
    // Our style, and the record that follows it.
    Range added = *finder.ours;
    if (record) {
        if (record->first != added.end) throw ConversionError(DAMAGED);
        added.end = record->second;
    }
    struct Cut {
        Range bytes;
        std::string_view text;
    };
    std::vector<Cut> cuts;
    for (const Range& span : finder.span_bytes) cuts.push_back({span, {}});
    std::string declarations;
    const std::string office = office_prefix(finder.root_prefixes, declarations);
    const std::string close = "</" + office + ":automatic-styles>";
    const Range& container = *finder.container;
    switch (placement) {
    case Placement::Inside:
        cuts.push_back({added, {}});
        break;
    case Placement::Opened:
        // "<office:automatic-styles>ours</office:automatic-styles>" was "/>".
        if (finder.container_open_end != added.begin || finder.container_close != added.end ||
            xml.substr(added.end, container.end - added.end) != close)
            throw ConversionError(DAMAGED);
        cuts.push_back({{added.begin - 1, container.end}, "/>"});
        break;
    case Placement::Made: {
        const std::string open = "<" + office + ":automatic-styles" + declarations + ">";
        if (xml.substr(container.begin, added.begin - container.begin) != open ||
            finder.container_close != added.end || xml.substr(added.end, container.end - added.end) != close)
            throw ConversionError(DAMAGED);
        cuts.push_back({container, {}});
        break;
    }
    case Placement::None:
        break;
    }
    std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.bytes.begin < b.bytes.begin; });
    std::string out;
    out.reserve(xml.size());
    std::size_t copied = 0;
    for (const Cut& cut : cuts) {
        if (cut.bytes.begin < copied) throw ConversionError(DAMAGED);
        out.append(xml.substr(copied, cut.bytes.begin - copied));
        out.append(cut.text);
        copied = cut.bytes.end;
    }
    out.append(xml.substr(copied));
    return out;
}

} // namespace vorlin::odt
