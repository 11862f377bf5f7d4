#include "odt/restore.h"

#include "archive/splice.h"
#include "core/limits.h"
#include "odt/package.h"

#include <algorithm>
#include <vector>

namespace vorlin::odt {
namespace {

bool names_style(const XmlElement& element, std::string_view style)
{
    for (int i = 0; i < element.attribute_count; ++i) {
        const xmlChar** attribute = element.attributes + 5 * i;
        if (text_of(attribute[0]) == "name" && text_of(attribute[2]) == STYLE) return attribute_value(element, i) == style;
    }
    return false;
}

struct Range {
    std::size_t begin = 0, end = 0;
};

// Finds our spans, our style and the automatic styles element around it,
// all by their bytes.
class Finder : public TagScan {
public:
    Finder(std::string_view data, std::string_view style) : TagScan(data), style_(style) {}

    std::vector<Range> span_bytes; // open and close tags of our spans
    std::optional<Range> ours;     // our style element
    std::optional<Range> container;
    std::size_t container_open_end = 0; // just past the '>' of its start tag
    std::size_t container_close = 0;    // where its end tag begins

private:
    void opened(const XmlElement& element, const StartTag& start) override
    {
        const std::size_t begin = start.begin;
        const bool empty = start.empty;
        const std::size_t tag_end = start.end;
        const std::size_t level = depth();
        // Our spans hold text only.
        if (!spans_.empty() && spans_.back().depth + 1 == level) spans_.back().ours = false;

        if (level == 2 && !container && named(element, OFFICE, "automatic-styles")) {
            container = Range{begin, tag_end};
            container_open_end = tag_end;
            in_container_ = !empty;
        }
        if (level == 3 && in_container_ && !ours && !style_level_ && named(element, STYLE, "style") &&
            names_style(element, style_)) {
            style_level_ = level;
            style_begin_ = begin;
        }
        if (!empty && named(element, TEXT, "span")) {
            // As we write it in a paragraph with that prefix, or in one of
            // the default namespace (declaring "text" itself).
            const std::string_view tag = data_.substr(begin, tag_end - begin);
            for (const SpanTags& tags : {span_tags(text_of(element.prefix), style_), span_tags("", style_)})
                if (tag == tags.open) {
                    spans_.push_back({level, {begin, tag_end}, tags.close, true});
                    break;
                }
        }
    }

    void closed(const XmlElement&, const EndTag& end) override
    {
        const std::size_t at = end.end;
        const std::size_t close_begin = end.begin;
        const std::size_t level = depth();
        if (!spans_.empty() && spans_.back().depth == level) {
            const Open span = std::move(spans_.back());
            spans_.pop_back();
            if (span.ours && data_.substr(close_begin, at - close_begin) == span.close) {
                span_bytes.push_back(span.open);
                span_bytes.push_back({close_begin, at});
            }
        }
        if (style_level_ == level) {
            ours = Range{style_begin_, at};
            style_level_ = 0;
        }
        if (level == 2 && in_container_) {
            container->end = at;
            container_close = close_begin;
            in_container_ = false;
        }
    }

    struct Open {
        std::size_t depth;
        Range open;
        std::string close;
        bool ours;
    };
    std::string_view style_;
    bool in_container_ = false;
    std::size_t style_level_ = 0, style_begin_ = 0;
    std::vector<Open> spans_;
};

} // namespace

std::string restore_part(std::string_view xml, Part part, std::string_view style, Placement placement,
                         std::optional<std::pair<std::size_t, std::size_t>> record, const CancelPredicate& cancel)
{
    if (placement == Placement::None) return std::string(xml);
    Finder finder(xml, style);
    try {
        reading_package(DAMAGED, [&] { scan_xml(xml, finder, cancel, part == Part::Flat ? MAX_INPUT_BYTES : MAX_GROWN); });
    } catch (const NotUtf8Part&) {
        throw ConversionError(DAMAGED);
    }

    const std::string element = style_element(finder.root_prefixes(), style);
    if (!finder.ours || xml.substr(finder.ours->begin, finder.ours->end - finder.ours->begin) != element)
        throw ConversionError(DAMAGED);
    // Our style, and the record that follows it.
    Range added = *finder.ours;
    if (record) {
        if (record->first != added.end) throw ConversionError(DAMAGED);
        added.end = record->second;
    }
    // Our spans and style taken out, the automatic styles put back as they were.
    Edits cuts;
    for (const Range& span : finder.span_bytes) cuts.strip(span.begin, span.end);
    std::string declarations;
    const std::string office = office_prefix(finder.root_prefixes(), declarations);
    const std::string close = "</" + office + ":automatic-styles>";
    const Range& container = *finder.container;
    switch (placement) {
    case Placement::Inside:
        cuts.strip(added.begin, added.end);
        break;
    case Placement::Opened:
        // "<office:automatic-styles>ours</office:automatic-styles>" was "/>".
        if (finder.container_open_end != added.begin || finder.container_close != added.end ||
            xml.substr(added.end, container.end - added.end) != close)
            throw ConversionError(DAMAGED);
        cuts.replace(added.begin - 1, container.end, std::string("/>"));
        break;
    case Placement::Made: {
        const std::string open = "<" + office + ":automatic-styles" + declarations + ">";
        if (xml.substr(container.begin, added.begin - container.begin) != open ||
            finder.container_close != added.end || xml.substr(added.end, container.end - added.end) != close)
            throw ConversionError(DAMAGED);
        cuts.strip(container.begin, container.end);
        break;
    }
    case Placement::None:
        break;
    }
    try {
        return cuts.apply(xml);
    } catch (const PackageDamage&) {
        throw ConversionError(DAMAGED); // cuts into each other
    }
}

} // namespace vorlin::odt
