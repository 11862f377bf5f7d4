#pragma once

// Splicing into an XML part as it stands in its bytes: the parser's element
// events as byte ranges of the part, and a list of edits at byte offsets
// that writes the new part in one pass. Whatever no edit touches stays the
// part's own bytes.

#include "archive/damage.h"
#include "archive/xml.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vorlin {

// The part is not UTF-8: the parser converts it, so that its offsets no
// longer count the part's bytes and nothing can be spliced by them. The one
// refusal of every splice; each format says what it means to it.
class NotUtf8Part : public PackageDamage {
public:
    NotUtf8Part() : PackageDamage("XML part not in UTF-8") {}
};

// Text of the parser (a name, a URI), empty for none.
inline std::string_view text_of(const xmlChar* text)
{
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// Whether the element is `local` in the namespace `ns`.
inline bool named(const XmlElement& element, std::string_view ns, std::string_view local)
{
    return element.uri && text_of(element.uri) == ns && text_of(element.local) == local;
}

// The value of attribute `i` of a start event, as the parser gives it.
inline std::string_view attribute_value(const XmlElement& element, int i)
{
    const xmlChar* const* attribute = element.attributes + 5 * i;
    return {reinterpret_cast<const char*>(attribute[3]), static_cast<std::size_t>(attribute[4] - attribute[3])};
}

// Namespace URI to prefix, as a root element declares them (the first
// declaration of a URI counts).
using NamespacePrefixes = std::map<std::string, std::string>;

// A start tag in the part: bytes [begin, end), "/>" included; `close` is
// where its '>' or "/>" begins.
struct StartTag {
    std::size_t begin = 0, close = 0, end = 0;
    bool empty = false; // closed by "/>"
};

// An end tag in the part: bytes [begin, end). For an element closed by
// "/>", `end` is past it and `begin` is where its start tag begins.
struct EndTag {
    std::size_t begin = 0, end = 0;
};

// Element events of scan_xml as byte ranges of `data`, at their depth (1
// for the root element, which has given its prefixes by then). A part the
// parser transcodes is refused with NotUtf8Part at its first element.
class TagScan : public XmlEvents {
public:
    explicit TagScan(std::string_view data) : data_(data) {}

    const NamespacePrefixes& root_prefixes() const { return root_prefixes_; }

protected:
    virtual void opened(const XmlElement& element, const StartTag& tag) = 0;
    virtual void closed(const XmlElement& element, const EndTag& tag) = 0;

    std::size_t depth() const { return level_; }
    std::string_view data_;

private:
    void start(xmlParserCtxt* context, const XmlElement& element) final;
    void end(xmlParserCtxt* context, const XmlElement& element) final;

    std::size_t level_ = 0;
    NamespacePrefixes root_prefixes_;
};

// The new part written from the start of the source to its end, each edit
// made as it comes: for a splice whose edits are found in the order of
// their places. Bytes between edits are copied as they stand.
class SpliceWriter {
public:
    // `reserve`: the size the new part is expected to reach.
    SpliceWriter(std::string_view source, std::size_t reserve);

    // Source bytes [begin, end) replaced by `text`; `begin` lies at or past
    // the end of the previous edit (PackageDamage otherwise, or past the
    // source's end).
    void replace(std::size_t begin, std::size_t end, std::string_view text);
    void insert(std::size_t at, std::string_view text) { replace(at, at, text); }
    // The same, the text written by `write` straight onto the end of the
    // new part (a std::string&) instead of being made apart first.
    template <class Write>
    void replace_with(std::size_t begin, std::size_t end, Write&& write)
    {
        replace(begin, end, {});
        write(out_);
    }
    // The new part's size once the source is copied up to `at`.
    std::size_t size_at(std::size_t at) const { return out_.size() + (at - copied_); }
    // The new part's size so far.
    std::size_t size() const { return out_.size(); }
    // The size the new part can reach before its bytes move; room for
    // `bytes` in all.
    std::size_t capacity() const { return out_.capacity(); }
    void reserve(std::size_t bytes) { out_.reserve(bytes); }
    // The rest of the source copied; the new part.
    std::string finish();

private:
    std::string_view source_;
    std::string out_;
    std::size_t copied_ = 0;
};

// Edits of a part at byte offsets of the source: bytes [begin, end)
// replaced by a text (an insertion replaces nothing; a strip puts nothing
// in their place). Edits at one place keep the order they were made in.
// The texts are held by the list, added once and named by every edit that
// writes them.
class Edits {
public:
    using Text = std::uint32_t;
    static constexpr Text NOTHING = UINT32_MAX;

    // A text for the edits that follow.
    Text add(std::string text);
    void insert(std::size_t at, Text text) { replace(at, at, text); }
    void replace(std::size_t begin, std::size_t end, Text text);
    void replace(std::size_t begin, std::size_t end, std::string text) { replace(begin, end, add(std::move(text))); }
    // Takes bytes of ours (an earlier splice's) back out.
    void strip(std::size_t begin, std::size_t end) { replace(begin, end, NOTHING); }

    bool empty() const { return edits_.empty(); }
    std::size_t size() const { return edits_.size(); }
    // Edit `i` in the order the edits were made (before apply sorts them):
    // the source bytes it replaces and its text.
    struct Made {
        std::size_t begin, end;
        std::string_view text;
    };
    Made made(std::size_t i) const
    {
        const Edit& edit = edits_.at(i);
        return {edit.begin, edit.end, text(edit.text)};
    }
    void reserve(std::size_t edits) { edits_.reserve(edits); }

    // The new part: `source` with every edit made, written in one pass into
    // a string reserved at its final size. Throws PackageDamage where two
    // edits overlap or one lies past the source's end. `where`, when given,
    // is told where in the new part the text of the first edit writing
    // `marked` begins.
    std::string apply(std::string_view source, Text marked = NOTHING, std::size_t* where = nullptr);

private:
    struct Edit {
        std::uint32_t begin, end; // parts are far below 4 GB
        Text text;
    };
    std::string_view text(Text which) const { return which == NOTHING ? std::string_view() : texts_[which]; }

    std::vector<Edit> edits_;
    std::vector<std::string> texts_;
};

} // namespace vorlin
