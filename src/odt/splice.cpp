#include "odt/splice.h"

#include "archive/xml.h"
#include "core/utf8.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace vorlin::odt {
namespace {

constexpr std::string_view OFFICE = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr std::string_view TEXT = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view STYLE = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
constexpr std::string_view FO = "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0";
constexpr std::string_view DRAW = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0";

constexpr std::size_t GAP = SIZE_MAX; // a character that stands for markup (a space, a tab), no bytes

std::string_view text_of(const xmlChar* text)
{
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

bool named(const XmlElement& element, std::string_view ns, std::string_view local)
{
    return text_of(element.uri) == ns && text_of(element.local) == local;
}

// The field elements of text: whatever their shown text, it is the office
// program's to write.
bool is_field(std::string_view local)
{
    static constexpr std::string_view FIELDS[] = {
        "date", "time", "page-number", "page-continuation", "page-count", "paragraph-count", "word-count",
        "character-count", "table-count", "image-count", "object-count", "chapter", "sequence", "expression",
        "text-input", "drop-down", "file-name", "template-name", "sheet-name", "title", "subject", "description",
        "keywords", "creator", "author-name", "author-initials", "initial-creator", "creation-date",
        "creation-time", "modification-date", "modification-time", "editing-cycles", "editing-duration",
        "print-date", "print-time", "printed-by", "placeholder", "hidden-text", "hidden-paragraph",
        "conditional-text", "script", "execute-macro", "dde-connection", "measure", "table-formula",
        "bibliography-mark", "user-defined", "sender-firstname", "sender-lastname", "sender-initials",
        "sender-title", "sender-position", "sender-email", "sender-phone-private", "sender-fax",
        "sender-company", "sender-phone-work", "sender-street", "sender-city", "sender-postal-code",
        "sender-country", "sender-state-or-province", "toc-mark", "alphabetical-index-mark",
        "user-index-mark", "toc-mark-start", "alphabetical-index-mark-start", "user-index-mark-start",
    };
    if (std::find(std::begin(FIELDS), std::end(FIELDS), local) != std::end(FIELDS)) return true;
    return local.ends_with("-ref") || local.starts_with("variable-") || local.starts_with("user-field-") ||
           local.starts_with("database-") || local.starts_with("sequence-");
}

bool is_change_mark(std::string_view local)
{
    return local == "change" || local == "change-start" || local == "change-end";
}

// Elements whose content is not read: generated index bodies, the tracked
// changes region, note citations, ruby text, annotations.
bool is_unread(const XmlElement& element)
{
    return named(element, TEXT, "index-body") || named(element, TEXT, "tracked-changes") ||
           named(element, TEXT, "note-citation") || named(element, TEXT, "ruby-text") ||
           named(element, OFFICE, "annotation") || named(element, OFFICE, "annotation-end");
}

// Where the part's text is: the document's text, or the page headers and
// footers of its master pages.
bool is_region(const XmlElement& element, Part part)
{
    const bool body = named(element, OFFICE, "text");
    bool page = false;
    for (std::string_view local : {"header", "footer", "header-left", "footer-left", "header-first", "footer-first"})
        page = page || named(element, STYLE, local);
    switch (part) {
    case Part::Content: return body;
    case Part::Styles: return page;
    case Part::Flat: return body || page;
    }
    return false;
}

// One paragraph being read: its text, and for each character the bytes of
// the part it stands for (GAP for markup that separates words).
struct Paragraph {
    std::u32string text;
    std::vector<std::size_t> begins, ends;
    bool left_alone = false;
    std::string prefix; // of the paragraph's own name, for our spans
    std::size_t depth = 0;
    int level = 0;         // a heading's outline level (1 to 6), 0 for a paragraph
    std::size_t slot = 0;  // reading: its place in the read paragraphs, in the order they open
};

class Splicer : public XmlEvents {
public:
    Splicer(std::string_view data, Part part, const Options& options, std::string_view style)
        : data_(data), part_(part), options_(options), style_(style)
    {
    }

    // Reading only: every paragraph's text (fields' shown text included),
    // with its heading level, in the order the paragraphs open.
    bool reading = false;
    std::vector<ReadParagraph> read;

    std::vector<std::pair<std::size_t, std::string>> insertions;
    std::int64_t words = 0;
    std::int64_t left_alone = 0;
    // Where our style goes: inside the automatic styles, or before the
    // element that follows their place.
    std::optional<std::size_t> styles_open;  // just after <office:automatic-styles>
    std::optional<std::size_t> styles_empty; // at the "/>" of an empty one
    std::optional<std::size_t> styles_before;
    std::map<std::string, std::string> root_prefixes; // namespace URI to prefix, from the root

    void start(xmlParserCtxt* context, const XmlElement& element) override
    {
        if (transcoded(context)) throw ConversionError("El documento OpenDocument está dañado o no es compatible.");
        const std::size_t at = offset(context);
        const std::size_t begin = data_.rfind('<', at);
        take_text(begin);
        const bool empty = at < data_.size() && data_[at] == '/';
        cursor_ = empty ? at + 2 : at + 1;
        ++depth_;

        if (depth_ == 1)
            for (int i = 0; i < element.namespace_count; ++i)
                root_prefixes.emplace(std::string(text_of(element.namespaces[2 * i + 1])),
                                      std::string(text_of(element.namespaces[2 * i])));
        if (depth_ == 2 && named(element, OFFICE, "automatic-styles")) {
            if (empty)
                styles_empty = at;
            else
                styles_open = cursor_;
        }
        if (depth_ == 2 && !styles_before &&
            (named(element, OFFICE, "body") || named(element, OFFICE, "master-styles")))
            styles_before = begin;

        if (is_region(element, part_) && region_ == 0) region_ = depth_;
        if (region_ == 0) return;
        if (unread_ == 0 && is_unread(element)) {
            unread_ = depth_;
            gap(); // a citation after a word ends it
        }
        if (unread_ != 0) return;

        const std::string_view local = text_of(element.local);
        if (text_of(element.uri) == TEXT && (local == "p" || local == "h")) {
            gap(); // a paragraph inside another (a note, a text box) ends its word
            Paragraph& opened = paragraphs_.emplace_back();
            opened.prefix = std::string(text_of(element.prefix));
            opened.depth = depth_;
            if (local == "h") {
                opened.level = 1;
                for (int i = 0; i < element.attribute_count; ++i) {
                    const xmlChar** attribute = element.attributes + 5 * i;
                    if (text_of(attribute[0]) != "outline-level" || text_of(attribute[2]) != TEXT) continue;
                    const std::string_view value(reinterpret_cast<const char*>(attribute[3]),
                                                 static_cast<std::size_t>(attribute[4] - attribute[3]));
                    if (value.size() == 1 && value[0] >= '1' && value[0] <= '9') opened.level = std::min(6, value[0] - '0');
                }
            }
            if (reading) {
                opened.slot = read.size();
                read.emplace_back();
            }
            return;
        }
        if (paragraphs_.empty()) return;
        if (text_of(element.uri) == TEXT && (is_field(local) || is_change_mark(local))) {
            paragraphs_.back().left_alone = true;
            if (is_field(local) && !empty && !reading) field_ = field_ ? field_ : depth_;
            return;
        }
        if (text_of(element.uri) == TEXT && (local == "s" || local == "tab" || local == "line-break")) gap();
        if (named(element, DRAW, "frame") || named(element, TEXT, "note") || named(element, TEXT, "list")) gap();
    }

    void end(xmlParserCtxt* context, const XmlElement& element) override
    {
        const std::size_t at = offset(context);
        take_text(std::max(cursor_, data_.rfind('<', at - 1)));
        cursor_ = at;
        if (field_ == depth_) field_ = 0;
        if (unread_ == depth_) unread_ = 0;
        if (!paragraphs_.empty() && paragraphs_.back().depth == depth_) {
            finish(paragraphs_.back());
            paragraphs_.pop_back();
        }
        if (region_ == depth_) region_ = 0;
        --depth_;
        (void)element;
    }

private:
    // The text between the last markup and `end`: comments and instructions
    // left out, references decoded, each character with its bytes.
    void take_text(std::size_t end)
    {
        if (end <= cursor_ || end == std::string_view::npos) {
            return;
        }
        if (region_ == 0 || unread_ != 0 || field_ != 0 || paragraphs_.empty()) {
            cursor_ = end;
            return;
        }
        Paragraph& paragraph = paragraphs_.back();
        std::size_t at = cursor_;
        while (at < end) {
            const char c = data_[at];
            if (c == '<') {
                // A comment, an instruction or a CDATA section: no word
                // runs through it.
                const std::string_view rest = data_.substr(at, end - at);
                const std::size_t close = rest.starts_with("<!--")        ? data_.find("-->", at) + 3
                                          : rest.starts_with("<![CDATA[") ? data_.find("]]>", at) + 3
                                                                          : data_.find("?>", at) + 2;
                gap();
                at = std::min(close, end);
                continue;
            }
            if (c == '&') {
                const std::size_t semicolon = data_.find(';', at);
                const std::string_view name = data_.substr(at + 1, semicolon - at - 1);
                char32_t decoded = U'\uFFFD';
                if (name == "amp") decoded = U'&';
                else if (name == "lt") decoded = U'<';
                else if (name == "gt") decoded = U'>';
                else if (name == "quot") decoded = U'"';
                else if (name == "apos") decoded = U'\'';
                else if (name.starts_with("#x")) decoded = char32_t(std::strtoul(std::string(name.substr(2)).c_str(), nullptr, 16));
                else if (name.starts_with("#")) decoded = char32_t(std::strtoul(std::string(name.substr(1)).c_str(), nullptr, 10));
                push(paragraph, decoded, at, semicolon + 1);
                at = semicolon + 1;
                continue;
            }
            const auto byte = static_cast<unsigned char>(c);
            const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
            const std::optional<std::u32string> one = decode_utf8(data_.substr(at, length));
            push(paragraph, one && one->size() == 1 ? one->front() : U'\uFFFD', at, at + length);
            at += length;
        }
        cursor_ = end;
    }

    static void push(Paragraph& paragraph, char32_t c, std::size_t begin, std::size_t end)
    {
        paragraph.text.push_back(c);
        paragraph.begins.push_back(begin);
        paragraph.ends.push_back(end);
    }

    void gap()
    {
        if (paragraphs_.empty()) return;
        push(paragraphs_.back(), U' ', GAP, GAP);
    }

    void finish(const Paragraph& paragraph)
    {
        if (reading) {
            read[paragraph.slot] = {paragraph.level, paragraph.text};
            return;
        }
        if (paragraph.left_alone) {
            ++left_alone;
            return;
        }
        const std::string name = paragraph.prefix.empty() ? std::string() : paragraph.prefix + ":";
        const std::string open = "<" + name + "span " + name + "style-name=\"" + std::string(style_) + "\">";
        const std::string close = "</" + name + "span>";
        for (const Interval& word : prefixes(paragraph.text, options_)) {
            ++words;
            // One span for each run of characters that lie side by side in
            // the bytes (a word may run across spans and links).
            std::size_t i = word.start;
            while (i < word.end) {
                if (paragraph.begins[i] == GAP) {
                    ++i;
                    continue;
                }
                std::size_t j = i + 1;
                while (j < word.end && paragraph.begins[j] == paragraph.ends[j - 1]) ++j;
                insertions.emplace_back(paragraph.begins[i], open);
                insertions.emplace_back(paragraph.ends[j - 1], close);
                i = j;
            }
        }
    }

    std::string_view data_;
    Part part_;
    const Options& options_;
    std::string_view style_;
    std::size_t cursor_ = 0;
    std::size_t depth_ = 0;
    std::size_t region_ = 0; // depth of the text region we are in, 0 outside
    std::size_t unread_ = 0; // depth of the unread element we are in
    std::size_t field_ = 0;  // depth of the field we are in
    std::vector<Paragraph> paragraphs_;
};

std::string prefixed(const std::map<std::string, std::string>& prefixes, std::string_view uri, std::string_view fallback,
                     std::string& declarations)
{
    const auto found = prefixes.find(std::string(uri));
    if (found != prefixes.end() && !found->second.empty()) return found->second;
    declarations += " xmlns:" + std::string(fallback) + "=\"" + std::string(uri) + "\"";
    return std::string(fallback);
}

// Our automatic style, with the part's own prefixes where it declares them
// on its root (and declarations of our own where it does not).
std::string style_element(const std::map<std::string, std::string>& prefixes, std::string_view name)
{
    std::string declarations;
    const std::string s = prefixed(prefixes, STYLE, "style", declarations);
    const std::string fo = prefixed(prefixes, FO, "fo", declarations);
    return "<" + s + ":style" + declarations + " " + s + ":name=\"" + std::string(name) + "\" " + s +
           ":family=\"text\"><" + s + ":text-properties " + fo + ":font-weight=\"bold\" " + s +
           ":font-weight-asian=\"bold\" " + s + ":font-weight-complex=\"bold\"/></" + s + ":style>";
}

} // namespace

Spliced splice(std::string_view xml, Part part, const Options& options, std::string_view style,
               const CancelPredicate& cancel)
{
    Splicer splicer(xml, part, options, style);
    scan_xml(xml, splicer, cancel, part == Part::Flat ? MAX_INPUT_BYTES : MAX_XML);
    Spliced result;
    result.words = splicer.words;
    result.left_alone = splicer.left_alone;
    if (splicer.insertions.empty()) {
        result.xml = std::string(xml);
        return result;
    }
    // Edits: bytes [begin, end) of the part replaced by text (insertions
    // replace nothing).
    struct Edit {
        std::size_t begin, end;
        std::string text;
    };
    std::vector<Edit> edits;
    edits.reserve(splicer.insertions.size() + 1);
    for (auto& [at, text] : splicer.insertions) edits.push_back({at, at, std::move(text)});
    // Our style, in the automatic styles (made where there are none).
    std::string declarations;
    const std::string office = prefixed(splicer.root_prefixes, OFFICE, "office", declarations);
    const std::string ours = style_element(splicer.root_prefixes, style);
    if (splicer.styles_open) {
        edits.push_back({*splicer.styles_open, *splicer.styles_open, ours});
    } else if (splicer.styles_empty) {
        // "<office:automatic-styles/>" opens to hold it.
        const std::size_t at = *splicer.styles_empty;
        edits.push_back({at, at + 2, ">" + ours + "</" + office + ":automatic-styles>"});
    } else if (splicer.styles_before) {
        edits.push_back({*splicer.styles_before, *splicer.styles_before,
                         "<" + office + ":automatic-styles" + declarations + ">" + ours + "</" + office +
                             ":automatic-styles>"});
    } else {
        throw ConversionError("El documento OpenDocument está dañado o no es compatible.");
    }
    // Stable: at one place, the edits keep the order they were made in
    // (a span closed before the next one opens).
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    std::string out;
    out.reserve(xml.size() + xml.size() / 4);
    std::size_t copied = 0;
    for (const Edit& edit : edits) {
        out.append(xml.substr(copied, edit.begin - copied));
        out += edit.text;
        copied = edit.end;
    }
    out.append(xml.substr(copied));
    result.xml = std::move(out);
    return result;
}

std::vector<ReadParagraph> read_paragraphs(std::string_view xml, const CancelPredicate& cancel)
{
    Splicer reader(xml, Part::Content, Options(), "");
    reader.reading = true;
    scan_xml(xml, reader, cancel, MAX_INPUT_BYTES);
    return std::move(reader.read);
}

std::set<std::string> style_names(std::string_view xml)
{
    class Names : public XmlEvents {
    public:
        std::set<std::string> names;
        void start(xmlParserCtxt*, const XmlElement& element) override
        {
            for (int i = 0; i < element.attribute_count; ++i) {
                const xmlChar** attribute = element.attributes + 5 * i;
                if (text_of(attribute[0]) == "name" && text_of(attribute[2]) == STYLE)
                    names.emplace(reinterpret_cast<const char*>(attribute[3]),
                                  static_cast<std::size_t>(attribute[4] - attribute[3]));
            }
        }
        void end(xmlParserCtxt*, const XmlElement&) override {}
    } names;
    scan_xml(xml, names, {}, MAX_INPUT_BYTES);
    return std::move(names.names);
}

std::string free_style_name(const std::set<std::string>& taken)
{
    std::string name = "vorlin_negrita";
    for (int n = 2; taken.contains(name); ++n) name = "vorlin_negrita_" + std::to_string(n);
    return name;
}

} // namespace vorlin::odt
