#include "odt/restore.h"

#include "archive/splice.h"
#include "core/limits.h"
#include "odt/package.h"
#include "odt/record.h"

#include <algorithm>
#include <vector>

namespace vorlin::odt {
namespace {

[[noreturn]] void damaged() { throw ConversionError(DAMAGED); }

bool names_style(const XmlElement& element, std::string_view style)
{
    for (int i = 0; i < element.attribute_count; ++i) {
        const xmlChar** attribute = element.attributes + 5 * i;
        if (text_of(attribute[0]) == "name" && text_of(attribute[2]) == STYLE) return attribute_value(element, i) == style;
    }
    return false;
}

// Whether the element is a text span that names `style`, however written.
bool names_in_span(const XmlElement& element, std::string_view style)
{
    if (!named(element, TEXT, "span")) return false;
    for (int i = 0; i < element.attribute_count; ++i) {
        const xmlChar** attribute = element.attributes + 5 * i;
        if (text_of(attribute[0]) == "style-name" && text_of(attribute[2]) == TEXT)
            return attribute_value(element, i) == style;
    }
    return false;
}

struct Range {
    std::size_t begin = 0, end = 0;
};

// Finds our spans, our style and the automatic styles element around it,
// all by their bytes. Anything that names our style and is not as we write
// it is damage: a span of ours holds text, some of it, in a paragraph
// whose prefix it has; nothing opens inside it.
class Finder : public TagScan {
public:
    Finder(std::string_view data, std::string_view style) : TagScan(data), style_(style) {}

    std::vector<Range> span_bytes; // open and close tags of our spans
    std::optional<Range> ours;     // the first element named as our style
    std::size_t named_ours = 0;    // elements named as our style
    // The first automatic styles element under the root, and how many there are.
    std::optional<Range> container;
    bool container_empty = false;
    std::size_t container_open_end = 0; // just past the '>' of its start tag
    std::size_t container_close = 0;    // where its end tag begins
    std::size_t containers = 0;
    // Where the first office:body or office:master-styles under the root
    // begins: the place of automatic styles that we make.
    std::optional<std::size_t> first_body;

private:
    void opened(const XmlElement& element, const StartTag& start) override
    {
        const std::size_t level = depth();
        if (span_) damaged(); // our spans hold text only

        if (level == 2 && named(element, OFFICE, "automatic-styles") && containers++ == 0) {
            container = Range{start.begin, start.end};
            container_open_end = start.end;
            container_empty = start.empty;
            in_container_ = !start.empty;
        }
        if (level == 2 && !first_body && (named(element, OFFICE, "body") || named(element, OFFICE, "master-styles")))
            first_body = start.begin;
        if (names_style(element, style_) && named_ours++ == 0) {
            style_level_ = level;
            style_begin_ = start.begin;
        }
        if (text_of(element.uri) == TEXT && (text_of(element.local) == "p" || text_of(element.local) == "h"))
            paragraphs_.push_back({level, std::string(text_of(element.prefix))});
        if (names_in_span(element, style_)) {
            // As we write it in the paragraph around it, with its prefix
            // (or in one of the default namespace, declaring "text" itself).
            if (start.empty || paragraphs_.empty()) damaged();
            SpanTags tags = span_tags(paragraphs_.back().prefix, style_);
            if (data_.substr(start.begin, start.end - start.begin) != tags.open) damaged();
            span_ = Open{level, {start.begin, start.end}, std::move(tags.close)};
        }
    }

    void closed(const XmlElement&, const EndTag& end) override
    {
        const std::size_t level = depth();
        if (span_ && span_->depth == level) {
            const std::string_view inside = data_.substr(span_->open.end, end.begin - span_->open.end);
            if (data_.substr(end.begin, end.end - end.begin) != span_->close || inside.empty() ||
                inside.find('<') != std::string_view::npos)
                damaged();
            span_bytes.push_back(span_->open);
            span_bytes.push_back({end.begin, end.end});
            span_.reset();
        }
        if (!paragraphs_.empty() && paragraphs_.back().depth == level) paragraphs_.pop_back();
        if (style_level_ == level) {
            ours = Range{style_begin_, end.end};
            style_level_ = 0;
        }
        if (level == 2 && in_container_) {
            container->end = end.end;
            container_close = end.begin;
            in_container_ = false;
        }
    }

    struct Open {
        std::size_t depth;
        Range open;
        std::string close;
    };
    struct Paragraph {
        std::size_t depth;
        std::string prefix;
    };
    std::string_view style_;
    bool in_container_ = false;
    std::size_t style_level_ = 0, style_begin_ = 0;
    std::optional<Open> span_;
    std::vector<Paragraph> paragraphs_;
};

void scan_part(std::string_view xml, Part part, Finder& finder, const CancelPredicate& cancel)
{
    try {
        reading_package(DAMAGED, [&] { scan_xml(xml, finder, cancel, part == Part::Flat ? MAX_INPUT_BYTES : MAX_GROWN); });
    } catch (const NotUtf8Part&) {
        damaged();
    }
}

// Whether the part holds anything of ours: a span or an element that names
// our style, or a record (find_record refuses one not as we write it).
bool holds_ours(std::string_view xml, Part part, std::string_view style, const CancelPredicate& cancel)
{
    if (find_record(xml)) return true;
    // Its name in the bytes, or spelt with character references.
    if (xml.find(style) == std::string_view::npos && xml.find("&#") == std::string_view::npos) return false;
    Finder finder(xml, style);
    scan_part(xml, part, finder, cancel);
    return !finder.span_bytes.empty() || finder.named_ours != 0;
}

// The part with our style, spans and record cut out (see restore_part).
std::string cut_ours(std::string_view xml, Part part, std::string_view style, Placement placement,
                     std::optional<std::pair<std::size_t, std::size_t>> record, const CancelPredicate& cancel)
{
    // The record given, and no other.
    const std::optional<FoundRecord> found = find_record(xml);
    if (found.has_value() != record.has_value() ||
        (found && (found->begin != record->first || found->end != record->second)))
        damaged();
    Finder finder(xml, style);
    scan_part(xml, part, finder, cancel);

    // Our style, one of that name, first in the first automatic styles.
    const std::string element = style_element(finder.root_prefixes(), style);
    if (!finder.ours || finder.named_ours != 1 || !finder.container || finder.container_empty ||
        finder.ours->begin != finder.container_open_end ||
        xml.substr(finder.ours->begin, finder.ours->end - finder.ours->begin) != element)
        damaged();
    // Our style, and the record that follows it.
    Range added = *finder.ours;
    if (record) {
        if (record->first != added.end) damaged();
        added.end = record->second;
    }
    // Our spans and style taken out, the automatic styles put back as they
    // were, where the splice would have found them.
    Edits cuts;
    for (const Range& span : finder.span_bytes) cuts.strip(span.begin, span.end);
    std::string declarations;
    const std::string office = office_prefix(finder.root_prefixes(), declarations);
    const std::string close = "</" + office + ":automatic-styles>";
    const Range& container = *finder.container;
    const bool closes_after_ours =
        finder.container_close == added.end && xml.substr(added.end, container.end - added.end) == close;
    switch (placement) {
    case Placement::Inside:
        cuts.strip(added.begin, added.end);
        break;
    case Placement::Opened:
        // "<office:automatic-styles>ours</office:automatic-styles>" was "/>".
        if (!closes_after_ours) damaged();
        cuts.replace(added.begin - 1, container.end, std::string("/>"));
        break;
    case Placement::Made: {
        // Made where the part had none, just before its body or master
        // styles.
        const std::string open = "<" + office + ":automatic-styles" + declarations + ">";
        if (xml.substr(container.begin, added.begin - container.begin) != open || !closes_after_ours ||
            finder.containers != 1 || finder.first_body != container.end)
            damaged();
        cuts.strip(container.begin, container.end);
        break;
    }
    case Placement::None:
        damaged();
    }
    try {
        return cuts.apply(xml);
    } catch (const PackageDamage&) {
        damaged(); // cuts into each other
    }
}

} // namespace

std::string restore_part(std::string_view xml, Part part, std::string_view style, Placement placement,
                         std::optional<std::pair<std::size_t, std::size_t>> record, const CancelPredicate& cancel)
{
    if (placement == Placement::None) {
        if (record || holds_ours(xml, part, style, cancel)) damaged();
        return std::string(xml);
    }
    std::string restored = cut_ours(xml, part, style, placement, record, cancel);
    // What comes back holds nothing of ours: it is the source, or refused.
    if (holds_ours(restored, part, style, cancel)) damaged();
    return restored;
}

} // namespace vorlin::odt
