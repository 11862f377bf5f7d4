#include "odt/splice.h"

#include "archive/splice.h"
#include "core/limits.h"
#include "core/utf8.h"
#include "odt/ours.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace vorlin::odt {
namespace {

// Offsets into a part: parts are at most 32 MB (a flat file) and grow to
// at most 64 MB.
using Offset = std::uint32_t;
constexpr Offset GAP = UINT32_MAX; // a character that stands for markup (a space, a tab), no bytes

constexpr const char* TOO_MANY = "El documento supera el límite de 500.000 palabras por parte XML.";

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
    std::vector<Offset> begins, ends;
    bool left_alone = false;
    std::string prefix; // of the paragraph's own name, for our spans
    std::size_t depth = 0;
    int level = 0;         // a heading's outline level (1 to 6), 0 for a paragraph
    std::size_t slot = 0;  // reading: its place in the read paragraphs, in the order they open
};

class Splicer;
class Streamer;
void place_style(Streamer& streamer, const Splicer& splicer, std::string_view style);

class Splicer : public TagScan {
public:
    Splicer(std::string_view data, Part part, const Options& options, std::string_view style)
        : TagScan(data), part_(part), options_(options), style_(style)
    {
    }

    // Reading only: every paragraph's text (fields' shown text included),
    // with its heading level, in the order the paragraphs open.
    bool reading = false;
    std::vector<ReadParagraph> read;

    // Our span tags around the words, open and close, the texts of one
    // pair for each paragraph prefix met.
    Edits edits;
    std::int64_t words = 0;
    std::int64_t left_alone = 0;
    // Where our style goes: inside the automatic styles, or before the
    // element that follows their place.
    std::optional<std::size_t> styles_open;  // just after <office:automatic-styles>
    std::optional<std::size_t> styles_empty; // at the "/>" of an empty one
    std::optional<std::size_t> styles_before;
    // Content handed on as it is made, when given.
    Streamer* streamer = nullptr;

private:
    void opened(const XmlElement& element, const StartTag& tag) override
    {
        const std::size_t at = tag.close;
        const std::size_t begin = tag.begin;
        take_text(begin);
        const bool empty = tag.empty;
        cursor_ = tag.end;
        const std::size_t level = depth();

        // The first automatic styles hold ours, as the first is where undo
        // looks for it (a part with two is not as the format writes it, but
        // is read).
        if (level == 2 && !styles_open && !styles_empty && named(element, OFFICE, "automatic-styles")) {
            if (streamer) moved(*streamer); // our style may have to go elsewhere
            if (empty)
                styles_empty = at;
            else
                styles_open = cursor_;
        }
        if (level == 2 && !styles_before &&
            (named(element, OFFICE, "body") || named(element, OFFICE, "master-styles"))) {
            styles_before = begin;
            if (streamer) place_style(*streamer, *this, style_);
        }

        if (is_region(element, part_) && region_ == 0) region_ = level;
        if (region_ == 0) return;
        if (unread_ == 0 && is_unread(element)) {
            unread_ = level;
            gap(); // a citation after a word ends it
        }
        if (unread_ != 0) return;

        const std::string_view local = text_of(element.local);
        if (text_of(element.uri) == TEXT && (local == "p" || local == "h")) {
            gap(); // a paragraph inside another (a note, a text box) ends its word
            Paragraph& opened = paragraphs_.emplace_back();
            opened.prefix = std::string(text_of(element.prefix));
            opened.depth = level;
            if (local == "h") {
                opened.level = 1;
                for (int i = 0; i < element.attribute_count; ++i) {
                    const xmlChar** attribute = element.attributes + 5 * i;
                    if (text_of(attribute[0]) != "outline-level" || text_of(attribute[2]) != TEXT) continue;
                    const std::string_view value = attribute_value(element, i);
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
        // Inside an element that binds the paragraph's prefix to another
        // namespace, our spans would be no text spans: left alone.
        for (int i = 0; i < element.namespace_count; ++i)
            if (!paragraphs_.back().prefix.empty() && text_of(element.namespaces[2 * i]) == paragraphs_.back().prefix &&
                text_of(element.namespaces[2 * i + 1]) != TEXT)
                paragraphs_.back().left_alone = true;
        if (text_of(element.uri) == TEXT && (is_field(local) || is_change_mark(local))) {
            paragraphs_.back().left_alone = true;
            if (is_field(local) && !empty && !reading) field_ = field_ ? field_ : level;
            return;
        }
        if (text_of(element.uri) == TEXT && (local == "s" || local == "tab" || local == "line-break")) gap();
        if (named(element, DRAW, "frame") || named(element, TEXT, "note") || named(element, TEXT, "list")) gap();
    }

    void closed(const XmlElement&, const EndTag& tag) override
    {
        const std::size_t level = depth();
        take_text(std::max(cursor_, tag.begin));
        cursor_ = tag.end;
        if (field_ == level) field_ = 0;
        if (unread_ == level) unread_ = 0;
        if (!paragraphs_.empty() && paragraphs_.back().depth == level) {
            finish(paragraphs_.back());
            paragraphs_.pop_back();
        }
        if (region_ == level) region_ = 0;
        // No edit can come before a point where no paragraph is open.
        if (streamer && paragraphs_.empty()) flush(*streamer);
    }

    static void moved(Streamer& streamer);
    static void flush(Streamer& streamer);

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
        paragraph.begins.push_back(static_cast<Offset>(begin));
        paragraph.ends.push_back(static_cast<Offset>(end));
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
        auto [known, added] = tag_of_.try_emplace(paragraph.prefix, Edits::NOTHING);
        if (added) {
            SpanTags made = span_tags(paragraph.prefix, style_);
            known->second = edits.add(std::move(made.open));
            edits.add(std::move(made.close));
        }
        const Edits::Text open = known->second, close = open + 1;
        for (const Interval& word : prefixes(paragraph.text, options_)) {
            if (++words > std::int64_t(MAX_OFFICE_WORDS)) throw ConversionError(TOO_MANY);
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
                edits.insert(paragraph.begins[i], open);
                edits.insert(paragraph.ends[j - 1], close);
                i = j;
            }
        }
    }

    Part part_;
    const Options& options_;
    std::string_view style_;
    std::size_t cursor_ = 0;
    std::size_t region_ = 0; // depth of the text region we are in, 0 outside
    std::size_t unread_ = 0; // depth of the unread element we are in
    std::size_t field_ = 0;  // depth of the field we are in
    std::vector<Paragraph> paragraphs_;
    std::map<std::string, Edits::Text> tag_of_; // paragraph prefix → its open tag in `edits`
};

// Our style's edit: source bytes [begin, end) replaced by `text`, in which
// our style ends at `style_end`.
struct StyleEdit {
    std::size_t begin = 0, end = 0;
    std::string text;
    std::size_t style_end = 0;
    Placement placement = Placement::None;
};

// Our style, in the automatic styles (made where there are none), as the
// scan so far has found their place.
StyleEdit style_edit(const Splicer& splicer, std::string_view style)
{
    std::string declarations;
    const std::string office = office_prefix(splicer.root_prefixes(), declarations);
    const std::string ours = style_element(splicer.root_prefixes(), style);
    if (splicer.styles_open) return {*splicer.styles_open, *splicer.styles_open, ours, ours.size(), Placement::Inside};
    if (splicer.styles_empty) {
        // "<office:automatic-styles/>" opens to hold it.
        const std::size_t at = *splicer.styles_empty;
        return {at, at + 2, ">" + ours + "</" + office + ":automatic-styles>", 1 + ours.size(), Placement::Opened};
    }
    if (splicer.styles_before) {
        const std::string open = "<" + office + ":automatic-styles" + declarations + ">";
        return {*splicer.styles_before, *splicer.styles_before, open + ours + "</" + office + ":automatic-styles>",
                open.size() + ours.size(), Placement::Made};
    }
    throw ConversionError("El documento OpenDocument está dañado o no es compatible.");
}

// The new content part handed on in chunks while the scan goes on: each
// time no paragraph is open, the edits made since the last time, in the
// order of their places (those at one place in the order they were made,
// our style after every other there), as Edits::apply would write them.
// Where that order cannot hold (an edit before what is already out), it
// stops, and the part is made whole after the scan instead.
class Streamer {
public:
    Streamer(std::string_view source, const Edits& edits, SpliceSink& sink)
        : source_(source), edits_(edits), sink_(sink)
    {
        chunk_ = sink_.stream.buffer();
        chunk_.reserve(CHUNK + CHUNK / 4);
    }

    void stop() { live_ = false; }
    // The automatic styles met again: our style's place, if it was taken,
    // may no longer be the one the part will have.
    void moved()
    {
        if (placed_) stop();
    }

    // Our style's edit, with the record after our style.
    void place(StyleEdit edit)
    {
        if (!live_ || placed_) return;
        edit.text.insert(edit.style_end, sink_.comment(edit.placement));
        style_ = std::move(edit);
        placed_ = true;
    }

    void flush()
    {
        if (!live_ || !placed_ || next_ == edits_.size()) return;
        order_.clear();
        for (std::size_t i = next_; i < edits_.size(); ++i) order_.push_back(i);
        next_ = edits_.size();
        std::stable_sort(order_.begin(), order_.end(),
                         [&](std::size_t a, std::size_t b) { return edits_.made(a).begin < edits_.made(b).begin; });
        for (const std::size_t i : order_) {
            const Edits::Made edit = edits_.made(i);
            if (!style_written_ && edit.begin > style_.begin) write_style();
            if (style_written_ && edit.begin <= style_.begin) stop();
            if (live_) write(edit.begin, edit.end, edit.text);
            if (!live_) return;
        }
    }

    // The scan done: the rest handed on. False where the part could not
    // go out in order.
    bool finish()
    {
        flush();
        if (live_ && placed_ && !style_written_) write_style();
        if (!live_ || !placed_) return false;
        append(source_.substr(copied_));
        copied_ = source_.size();
        if (!chunk_.empty()) sink_.stream.feed(std::move(chunk_));
        return true;
    }

    Placement placement() const { return style_.placement; }
    std::size_t size() const { return written_; }
    bool same() const { return same_ && written_ == sink_.before.size(); }

private:
    static constexpr std::size_t CHUNK = 1 << 17;

    void write_style()
    {
        style_written_ = true;
        write(style_.begin, style_.end, style_.text);
    }

    // Source bytes [begin, end) replaced by `text`.
    void write(std::size_t begin, std::size_t end, std::string_view text)
    {
        if (begin < copied_ || end < begin || end > source_.size()) return stop();
        append(source_.substr(copied_, begin - copied_));
        append(text);
        copied_ = end;
    }

    void append(std::string_view bytes)
    {
        const std::string_view before = sink_.before;
        same_ = same_ && written_ + bytes.size() <= before.size() &&
                before.substr(written_, bytes.size()) == bytes;
        written_ += bytes.size();
        chunk_.append(bytes);
        if (chunk_.size() < CHUNK) return;
        sink_.stream.feed(std::move(chunk_));
        chunk_ = sink_.stream.buffer();
        if (chunk_.capacity() < CHUNK) chunk_.reserve(CHUNK + CHUNK / 4);
    }

    std::string_view source_;
    const Edits& edits_;
    SpliceSink& sink_;
    std::string chunk_;
    std::vector<std::size_t> order_;
    std::size_t next_ = 0;    // the first edit not yet out
    std::size_t copied_ = 0;  // source bytes out
    std::size_t written_ = 0; // bytes of the new part out
    StyleEdit style_;
    bool live_ = true;
    bool placed_ = false;
    bool style_written_ = false;
    bool same_ = true;
};

void place_style(Streamer& streamer, const Splicer& splicer, std::string_view style)
{
    streamer.place(style_edit(splicer, style));
}

void Splicer::moved(Streamer& streamer) { streamer.moved(); }
void Splicer::flush(Streamer& streamer) { streamer.flush(); }

// A part in another encoding than UTF-8 cannot be spliced by its bytes.
void scan(std::string_view xml, TagScan& events, const CancelPredicate& cancel, std::size_t limit)
{
    try {
        scan_xml(xml, events, cancel, limit);
    } catch (const NotUtf8Part&) {
        throw ConversionError("El documento OpenDocument está dañado o no es compatible.");
    }
}

} // namespace

Spliced splice(std::string_view xml, Part part, const Options& options, std::string_view style,
               const CancelPredicate& cancel, bool keep_style)
{
    Splicer splicer(xml, part, options, style);
    scan(xml, splicer, cancel, part == Part::Flat ? MAX_INPUT_BYTES : MAX_XML);
    Spliced result;
    result.words = splicer.words;
    result.left_alone = splicer.left_alone;
    Edits& edits = splicer.edits;
    if (edits.empty() && !keep_style) {
        result.xml = std::string(xml);
        return result;
    }
    StyleEdit made = style_edit(splicer, style);
    const Edits::Text style_text = edits.add(std::move(made.text));
    edits.replace(made.begin, made.end, style_text);
    result.placement = made.placement;
    // At one place, the edits keep the order they were made in (a span
    // closed before the next one opens).
    std::size_t style_at = 0;
    result.xml = edits.apply(xml, style_text, &style_at);
    result.style_end = style_at + made.style_end;
    return result;
}

SplicedInto splice_into(std::string_view xml, const Options& options, std::string_view style,
                        const CancelPredicate& cancel, SpliceSink& sink)
{
    SplicedInto result;
    {
        Splicer splicer(xml, Part::Content, options, style);
        Streamer streamer(xml, splicer.edits, sink);
        splicer.streamer = &streamer;
        scan(xml, splicer, cancel, MAX_XML);
        if (streamer.finish()) {
            result.words = splicer.words;
            result.left_alone = splicer.left_alone;
            result.placement = streamer.placement();
            result.streamed = true;
            result.size = streamer.size();
            result.same = streamer.same();
            return result;
        }
    }
    static_cast<Spliced&>(result) = splice(xml, Part::Content, options, style, cancel, true);
    return result;
}

std::vector<ReadParagraph> read_paragraphs(std::string_view xml, const CancelPredicate& cancel)
{
    Splicer reader(xml, Part::Content, Options(), "");
    reader.reading = true;
    scan(xml, reader, cancel, MAX_INPUT_BYTES);
    return std::move(reader.read);
}

std::set<std::string> style_names(std::string_view xml)
{
    class Names : public XmlEvents {
    public:
        std::set<std::string> names;
        void start(xmlParserCtxt*, const XmlElement& element) override
        {
            // Declared names, and any attribute naming one of the names ours
            // may take: a span may refer to a style its part never declares,
            // and our undo would take that span for one of ours.
            for (int i = 0; i < element.attribute_count; ++i) {
                const xmlChar** attribute = element.attributes + 5 * i;
                const std::string_view value = attribute_value(element, i);
                if ((text_of(attribute[0]) == "name" && text_of(attribute[2]) == STYLE) || is_our_style_name(value))
                    names.emplace(value);
            }
        }
        void end(xmlParserCtxt*, const XmlElement&) override {}
    } names;
    scan_xml(xml, names, {}, MAX_INPUT_BYTES);
    return std::move(names.names);
}

} // namespace vorlin::odt
