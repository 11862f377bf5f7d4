#include "word/plain_paragraph.h"

#include "word/wordml.h"

#include "core/utf8.h"

#include <algorithm>
#include <initializer_list>

namespace vorlin::docx {
namespace {

// Elements whose paragraphs are left as they are (the tree route decides
// those): fields, revisions and content controls.
constexpr std::string_view PROTECTED[] = {"fldChar", "instrText", "fldSimple", "ins", "del", "sdt"};

// xml:space="preserve", as every new text element carries it.
constexpr std::string_view PRESERVE = " xml:space=\"preserve\"";

bool name_char(char c)
{
    return c != ' ' && c != '/' && c != '>' && c != '=' && c != '"' && c != '\'' && c != '\t' && c != '\n' &&
           c != '\r' && c != '<';
}

// Text as the serialiser escapes it: markup characters and carriage returns.
void append_escaped(std::string& out, std::string_view text)
{
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char* escape = c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : c == '\r' ? "&#13;" : nullptr;
        if (!escape) continue;
        out.append(text.substr(from, i - from));
        out.append(escape);
        from = i + 1;
    }
    out.append(text.substr(from));
}

// The attributes of a start tag in the form read() admits: for each, the
// bytes [begin, end) from its leading space to its closing quote, and its
// qualified name.
struct Attribute {
    std::size_t begin, end;
    std::string_view name;
};

template <class Visit>
void each_attribute(std::string_view part, std::size_t at, Visit&& visit)
{
    while (part[at] == ' ') {
        const std::size_t equals = part.find('=', at);
        const std::size_t close = part.find('"', equals + 2);
        visit(Attribute{at, close + 1, part.substr(at + 1, equals - at - 1)});
        at = close + 1;
    }
}

} // namespace

std::string_view PlainParagraph::name(const Node& node) const
{
    return part_.substr(node.begin + 1, node.name_end - node.begin - 1);
}

std::string_view PlainParagraph::local(const Node& node) const
{
    return part_.substr(node.local, node.name_end - node.local);
}

std::string_view PlainParagraph::prefix(const Node& node) const
{
    return node.local == node.begin + 1 ? std::string_view() : part_.substr(node.begin + 1, node.local - node.begin - 2);
}

bool PlainParagraph::is_w(const Node& node, std::string_view local_name) const
{
    return node.element && node.w && local(node) == local_name;
}

std::size_t PlainParagraph::run_begin(std::size_t i) const { return nodes_[runs_[i].node].begin; }

std::size_t PlainParagraph::run_end(std::size_t i) const { return nodes_[runs_[i].node].end; }

std::optional<PlainParagraph> PlainParagraph::read(std::string_view part, std::size_t begin, std::size_t end,
                                                   const PrefixBindings& bindings)
{
    if (begin >= end || end > part.size() || end >= NONE) return std::nullopt;
    PlainParagraph paragraph;
    paragraph.part_ = part;
    paragraph.bindings_ = &bindings;
    std::vector<Node>& nodes = paragraph.nodes_;
    const auto bound_to_w = [&](std::string_view prefix) {
        for (const auto& [bound, uri] : bindings)
            if (bound == prefix) return uri == W;
        return false;
    };
    std::vector<std::uint32_t> open;
    const auto link = [&](Node node) {
        const auto index = static_cast<std::uint32_t>(nodes.size());
        Node& parent = nodes[open.back()];
        if (parent.last == NONE)
            parent.first = index;
        else
            nodes[parent.last].next = index;
        parent.last = index;
        nodes.push_back(node);
        return index;
    };

    std::size_t runs_open = 0;
    std::size_t at = begin;
    while (at < end) {
        if (part[at] != '<') {
            // Text: only the escapes the serialiser writes, no '>' (it
            // writes "&gt;") and no carriage return (parsed as a line feed).
            if (open.empty()) return std::nullopt;
            std::size_t stop = part.find('<', at);
            if (stop == std::string_view::npos || stop > end) stop = end;
            std::uint64_t length = 0;
            for (std::size_t i = at; i < stop; ++i, ++length) {
                const char c = part[i];
                if (c == '>' || c == '\r') return std::nullopt;
                if (c != '&') continue;
                const std::string_view rest = part.substr(i, stop - i);
                if (rest.starts_with("&amp;"))
                    i += 4;
                else if (rest.starts_with("&lt;") || rest.starts_with("&gt;"))
                    i += 3;
                else
                    return std::nullopt;
            }
            Node text;
            text.begin = static_cast<std::uint32_t>(at);
            text.end = static_cast<std::uint32_t>(stop);
            text.shallow = text.deep = length;
            link(text);
            at = stop;
            continue;
        }
        if (at + 1 >= end) return std::nullopt;
        if (part[at + 1] == '!' || part[at + 1] == '?') return std::nullopt;
        if (part[at + 1] == '/') {
            const std::size_t close = part.find('>', at);
            if (close >= end || open.empty()) return std::nullopt;
            Node& node = nodes[open.back()];
            if (part.substr(at + 2, close - at - 2) != paragraph.name(node)) return std::nullopt;
            if (node.first == NONE) return std::nullopt; // the serialiser writes it as an empty element
            node.end = static_cast<std::uint32_t>(close + 1);
            node.deep = node.shallow;
            for (std::uint32_t child = node.first; child != NONE; child = nodes[child].next)
                node.deep += nodes[child].deep;
            if (paragraph.is_w(node, "r")) --runs_open;
            open.pop_back();
            at = close + 1;
            if (open.empty() && at != end) return std::nullopt;
            continue;
        }

        // A start tag: single spaces before attributes, none elsewhere,
        // values in double quotes with nothing the serialiser would escape
        // or write otherwise, no namespace declaration.
        Node node;
        node.element = true;
        node.begin = static_cast<std::uint32_t>(at);
        std::size_t i = at + 1;
        std::size_t colon = std::string_view::npos;
        for (; i < end && name_char(part[i]); ++i)
            if (part[i] == ':' && colon == std::string_view::npos) colon = i;
        if (i == at + 1 || i >= end) return std::nullopt;
        node.name_end = static_cast<std::uint32_t>(i);
        node.local = static_cast<std::uint32_t>(colon == std::string_view::npos ? at + 1 : colon + 1);
        node.shallow = 3 + (node.name_end - node.local);
        for (;;) {
            if (i >= end) return std::nullopt;
            const char c = part[i];
            if (c == '>') {
                ++i;
                break;
            }
            if (c == '/') {
                if (i + 1 >= end || part[i + 1] != '>') return std::nullopt;
                node.empty = true;
                i += 2;
                break;
            }
            if (c != ' ') return std::nullopt;
            const std::size_t name_begin = ++i;
            std::size_t local_begin = name_begin;
            for (; i < end && name_char(part[i]); ++i)
                if (part[i] == ':' && local_begin == name_begin) local_begin = i + 1;
            if (i == name_begin || i + 1 >= end || part[i] != '=' || part[i + 1] != '"') return std::nullopt;
            const std::string_view attribute = part.substr(name_begin, i - name_begin);
            if (attribute == "xmlns" || attribute.starts_with("xmlns:")) return std::nullopt;
            const std::size_t value = i += 2;
            for (; i < end && part[i] != '"'; ++i) {
                const auto v = static_cast<unsigned char>(part[i]);
                if (v < 0x20 || v > 0x7e || v == '<' || v == '>' || v == '&') return std::nullopt;
            }
            if (i >= end) return std::nullopt;
            node.shallow += 4 + (value - 2 - local_begin) + (i - value);
            ++i;
        }
        node.tag_end = static_cast<std::uint32_t>(i);
        node.w = bound_to_w(paragraph.prefix(node));
        const std::string_view local = paragraph.local(node);
        if (node.w) {
            if (local == "p" && !open.empty()) return std::nullopt;
            if (std::find(std::begin(PROTECTED), std::end(PROTECTED), local) != std::end(PROTECTED))
                return std::nullopt;
            if (local == "r" && (runs_open > 0 || paragraph.prefix(node).empty())) return std::nullopt;
        }
        std::uint32_t index = 0;
        if (open.empty()) {
            if (!nodes.empty() || !paragraph.is_w(node, "p")) return std::nullopt;
            nodes.push_back(node);
        } else {
            index = link(node);
        }
        Node& added = nodes[index];
        if (added.empty) {
            added.end = added.tag_end;
            added.deep = added.shallow;
            if (open.empty() && i != end) return std::nullopt;
        } else {
            open.push_back(index);
            if (paragraph.is_w(added, "r")) ++runs_open;
        }
        at = i;
    }
    if (!open.empty() || nodes.empty()) return std::nullopt;

    // The runs and their text, in document order.
    std::string utf8;
    for (std::uint32_t index = 0; index < nodes.size(); ++index) {
        const Node& node = nodes[index];
        if (!paragraph.is_w(node, "r")) continue;
        Run run{index, NONE, {}};
        for (std::uint32_t c = node.first; c != NONE; c = nodes[c].next) {
            const Node& child = nodes[c];
            if (!child.element) continue;
            if (paragraph.is_w(child, "rPr")) {
                if (run.properties == NONE) run.properties = c;
                continue;
            }
            if (!paragraph.is_w(child, "t")) {
                paragraph.text_ += U' ';
                run.children.push_back({c, 0, 0, false});
                continue;
            }
            if (child.first == NONE) {
                run.children.push_back({c, 0, 0, false});
                continue;
            }
            const Node& text = nodes[child.first];
            if (text.element || text.next != NONE) return std::nullopt;
            const std::string_view raw = part.substr(text.begin, text.end - text.begin);
            utf8.clear();
            for (std::size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] != '&') {
                    utf8 += raw[i];
                    continue;
                }
                utf8 += raw[i + 1] == 'a' ? '&' : raw[i + 1] == 'l' ? '<' : '>';
                i += raw[i + 1] == 'a' ? 4u : 3u;
            }
            const std::size_t start = paragraph.text_.size();
            paragraph.text_ += decode_utf8(utf8).value_or(U"");
            const std::size_t stop = paragraph.text_.size();
            run.children.push_back({c, start, stop, stop > start});
        }
        paragraph.runs_.push_back(std::move(run));
    }
    return paragraph;
}

bool PlainParagraph::emphasised(std::size_t i, const std::vector<bool>& mask) const
{
    for (const Child& child : runs_[i].children)
        if (child.t && std::find(mask.begin() + static_cast<std::ptrdiff_t>(child.start),
                                 mask.begin() + static_cast<std::ptrdiff_t>(child.end), true) !=
                           mask.begin() + static_cast<std::ptrdiff_t>(child.end))
            return true;
    return false;
}

std::uint64_t PlainParagraph::charge(std::size_t i, const std::vector<bool>& mask) const
{
    const Run& run = runs_[i];
    constexpr std::uint64_t PRESERVED = 20;
    std::uint64_t runs = 0;
    std::uint64_t bytes = 0;
    bool first = true;
    bool bold = false;
    const auto piece = [&](bool flag) {
        runs += first || flag != bold;
        first = false;
        bold = flag;
    };
    for (const Child& child : run.children) {
        const Node& node = nodes_[child.node];
        if (!child.t) {
            piece(false);
            bytes += node.deep;
            continue;
        }
        for (std::size_t start = child.start; start < child.end;) {
            std::size_t stop = start + 1;
            while (stop < child.end && mask[stop] == mask[start]) ++stop;
            piece(mask[start]);
            bytes += node.shallow + PRESERVED + (stop - start);
            start = stop;
        }
    }
    const std::uint64_t properties = run.properties == NONE ? 0 : nodes_[run.properties].deep;
    return bytes + runs * (nodes_[run.node].shallow + properties);
}

void PlainParagraph::write_text(const Node& t, std::u32string_view text, std::string& out) const
{
    out.append(part_.substr(t.begin, t.name_end - t.begin));
    bool preserved = false;
    each_attribute(part_, t.name_end, [&](const Attribute& attribute) {
        if (attribute.name == "xml:space") {
            out.append(PRESERVE);
            preserved = true;
        } else {
            out.append(part_.substr(attribute.begin, attribute.end - attribute.begin));
        }
    });
    if (!preserved) out.append(PRESERVE);
    out += '>';
    append_escaped(out, encode_utf8(text));
    out.append("</").append(name(t)).append(">");
}

void PlainParagraph::write_bold_properties(const Run& run, std::string& out) const
{
    const std::string_view ns = prefix(nodes_[run.node]);
    const auto new_element = [&](std::string_view element) {
        out.append("<").append(ns).append(":").append(element);
        out.append(" ").append(ns).append(":val=\"1\"/>");
    };
    if (run.properties == NONE) {
        out.append("<").append(ns).append(":rPr>");
        new_element("b");
        new_element("bCs");
        out.append("</").append(ns).append(":rPr>");
        return;
    }
    const Node& properties = nodes_[run.properties];
    struct Entry {
        std::uint32_t node; // NONE for an element made here
        std::string_view local;
        bool w, element;
        bool set = false; // w:val made "1"
    };
    std::vector<Entry> entries;
    for (std::uint32_t c = properties.first; c != NONE; c = nodes_[c].next)
        entries.push_back({c, nodes_[c].element ? local(nodes_[c]) : std::string_view(), nodes_[c].w,
                           nodes_[c].element});
    const auto set = [&](std::string_view element, std::initializer_list<std::string_view> before) {
        for (Entry& entry : entries)
            if (entry.element && entry.w && entry.local == element) {
                entry.set = true;
                return;
            }
        auto position = entries.begin();
        for (; position != entries.end(); ++position) {
            if (!position->element) continue;
            if (!position->w || std::find(before.begin(), before.end(), position->local) == before.end()) break;
        }
        entries.insert(position, Entry{NONE, element, true, true});
    };
    set("b", {"rStyle", "rFonts"});
    set("bCs", {"rStyle", "rFonts", "b"});

    out.append(part_.substr(properties.begin, properties.tag_end - properties.begin - (properties.empty ? 2 : 0)));
    if (properties.empty) out += '>';
    for (const Entry& entry : entries) {
        if (entry.node == NONE) {
            new_element(entry.local);
            continue;
        }
        const Node& node = nodes_[entry.node];
        if (!entry.set) {
            out.append(part_.substr(node.begin, node.end - node.begin));
            continue;
        }
        // The first w:val takes the value "1" (and the run's prefix) where
        // it stands; without one, it is added last.
        out.append(part_.substr(node.begin, node.name_end - node.begin));
        bool found = false;
        each_attribute(part_, node.name_end, [&](const Attribute& attribute) {
            const std::size_t colon = attribute.name.find(':');
            const bool val = !found && colon != std::string_view::npos && attribute.name.substr(colon + 1) == "val" &&
                             [&] {
                                 const std::string_view bound = attribute.name.substr(0, colon);
                                 for (const auto& [p, uri] : *bindings_)
                                     if (p == bound) return uri == W;
                                 return false;
                             }();
            if (val) {
                out.append(" ").append(ns).append(":val=\"1\"");
                found = true;
            } else {
                out.append(part_.substr(attribute.begin, attribute.end - attribute.begin));
            }
        });
        if (!found) out.append(" ").append(ns).append(":val=\"1\"");
        if (node.empty)
            out.append("/>");
        else
            out.append(part_.substr(node.tag_end - 1, node.end - node.tag_end + 1));
    }
    out.append("</").append(name(properties)).append(">");
}

void PlainParagraph::write(std::size_t i, const std::vector<bool>& mask, std::string& out) const
{
    const Run& run = runs_[i];
    const Node& node = nodes_[run.node];
    const std::string_view start = part_.substr(node.begin, node.tag_end - node.begin);
    const std::string_view name_of_run = name(node);
    bool open = false;
    bool bold = false;
    std::string bold_properties; // made once, for every bold run
    // A new run each time the emphasis changes, with the old run's
    // attributes and properties (made bold where it falls).
    const auto piece = [&](bool flag) {
        if (open && flag == bold) return;
        if (open) out.append("</").append(name_of_run).append(">");
        out.append(start);
        if (flag) {
            if (bold_properties.empty()) write_bold_properties(run, bold_properties);
            out.append(bold_properties);
        } else if (run.properties != NONE)
            out.append(part_.substr(nodes_[run.properties].begin,
                                    nodes_[run.properties].end - nodes_[run.properties].begin));
        open = true;
        bold = flag;
    };
    for (const Child& child : run.children) {
        const Node& element = nodes_[child.node];
        if (!child.t) {
            // Copied with the text (white space) that follows it.
            piece(false);
            std::uint32_t after = element.next;
            while (after != NONE && !nodes_[after].element) after = nodes_[after].next;
            const std::size_t stop = after == NONE ? nodes_[node.last].end : nodes_[after].begin;
            out.append(part_.substr(element.begin, stop - element.begin));
            continue;
        }
        for (std::size_t from = child.start; from < child.end;) {
            std::size_t stop = from + 1;
            while (stop < child.end && mask[stop] == mask[from]) ++stop;
            piece(mask[from]);
            write_text(element, std::u32string_view(text_).substr(from, stop - from), out);
            from = stop;
        }
    }
    if (open) out.append("</").append(name_of_run).append(">");
}

} // namespace vorlin::docx
