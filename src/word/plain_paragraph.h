#pragma once

// A paragraph of a story part read from its bytes, with no tree, when its
// bytes are already those the XML serialiser would write for it: tags with
// single spaces and double quotes, no empty element written as a start and
// an end tag, only the escapes the serialiser makes, no comments,
// instructions, CDATA or namespace declarations inside. Its runs can then be
// split straight into the new part, byte for byte as split_run and the
// serialiser would write them, and the bytes around them stay as they are.
// Paragraphs outside that form, or holding other paragraphs, fields,
// revisions or content controls, are left to the tree.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlin::docx {

// The namespace prefixes a paragraph uses, as its ancestors bind them
// (prefix, URI; the empty prefix for the default namespace).
using PrefixBindings = std::vector<std::pair<std::string, std::string>>;

class PlainParagraph {
public:
    // Bytes [begin, end) of `part` as a paragraph in the form above, or
    // nothing.
    static std::optional<PlainParagraph> read(std::string_view part, std::size_t begin, std::size_t end,
                                              const PrefixBindings& bindings);

    // The text emphasis reads: every run child but w:rPr and w:t is one
    // space (as the tree route assembles it).
    const std::u32string& text() const { return text_; }

    std::size_t runs() const { return runs_.size(); }
    // Bytes [begin, end) of run `i` in the part.
    std::size_t run_begin(std::size_t i) const;
    std::size_t run_end(std::size_t i) const;
    // Whether any flag of `mask` (one per code point of text()) falls on
    // the text of run `i`.
    bool emphasised(std::size_t i, const std::vector<bool>& mask) const;
    // The lower bound of the new runs' bytes that the tree route charges
    // before copying run `i`.
    std::uint64_t charge(std::size_t i, const std::vector<bool>& mask) const;
    // The runs that replace run `i`, appended to `out`.
    void write(std::size_t i, const std::vector<bool>& mask, std::string& out) const;

private:
    struct Node {
        std::uint32_t begin = 0, tag_end = 0, end = 0; // start tag [begin, tag_end); the node [begin, end)
        std::uint32_t first = NONE, last = NONE, next = NONE;
        std::uint32_t local = 0;   // offset of the local name in the start tag
        std::uint32_t name_end = 0; // end of the qualified name
        std::uint64_t shallow = 0, deep = 0; // markup bytes: the element's own, and with its content
        bool element = false, empty = false, w = false;
    };
    struct Child {
        std::uint32_t node;
        std::size_t start = 0, end = 0; // a w:t's text in text_; empty for other children
        bool t = false;
    };
    struct Run {
        std::uint32_t node;
        std::uint32_t properties = NONE;
        std::vector<Child> children; // elements but w:rPr, in order
    };
    static constexpr std::uint32_t NONE = UINT32_MAX;

    std::string_view name(const Node& node) const;
    std::string_view local(const Node& node) const;
    std::string_view prefix(const Node& node) const;
    bool is_w(const Node& node, std::string_view local_name) const;
    void write_text(const Node& t, std::u32string_view text, std::string& out) const;
    void write_bold_properties(const Run& run, std::string& out) const;

    std::string_view part_;
    const PrefixBindings* bindings_ = nullptr;
    std::vector<Node> nodes_;
    std::vector<Run> runs_;
    std::u32string text_;
};

} // namespace vorlin::docx
