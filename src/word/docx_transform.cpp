#include "word/docx.h"
#include "word/face.h"
#include "word/plain_paragraph.h"
#include "archive/splice.h"
#include "archive/tree_walk.h"
#include "archive/zip_records.h"

#include "core/utf8.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include <libxml/xmlsave.h>
#include <unordered_map>
#include <unordered_set>

namespace vorlin::docx {
namespace {

using NodeSet = std::unordered_set<const xmlNode*>;


// Elements of a run or of run properties, as an XML tree sees its children:
// elements, comments and processing instructions (text is not a child).
bool is_child(const xmlNode* node)
{
    return node->type == XML_ELEMENT_NODE || node->type == XML_COMMENT_NODE || node->type == XML_PI_NODE;
}

// Elements whose paragraphs (around or inside them) are left as they are:
// fields, revisions and content controls.
constexpr const char* PROTECTED[] = {"fldChar", "instrText", "fldSimple", "ins", "del", "sdt"};

bool is_protected(const xmlNode* node)
{
    for (const char* name : PROTECTED)
        if (is_w(node, name)) return true;
    return false;
}

bool protected_above(const xmlNode* node)
{
    for (const xmlNode* parent = node->parent; is_element(parent); parent = parent->parent)
        if (is_protected(parent)) return true;
    return false;
}

// What the tree of one outer paragraph says of each paragraph in it, found
// in one walk: those with a field, a revision or a content control around
// them or inside them, and those a reader does not show (inside a fallback
// beside a choice).
struct ParagraphContext {
    NodeSet guarded;
    NodeSet unshown;
};

ParagraphContext paragraph_context(const xmlNode* root)
{
    struct Open {
        const xmlNode* node;
        bool guarded_above; // an ancestor is protected
        bool unshown;
        bool guarded_below = false; // a descendant is protected
    };
    ParagraphContext context;
    std::vector<Open> open; // the nodes entered, innermost last
    walk_tree(
        root,
        [&](const xmlNode* node) {
            if (open.empty())
                open.push_back({node, protected_above(node), !is_shown(node)});
            else
                open.push_back({node, open.back().guarded_above || is_protected(open.back().node),
                                open.back().unshown || is_unshown_fallback(node)});
            return is_element(node);
        },
        [&](const xmlNode*) {
            const Open done = open.back();
            open.pop_back();
            if (is_w(done.node, "p")) {
                if (done.guarded_above || done.guarded_below) context.guarded.insert(done.node);
                if (done.unshown) context.unshown.insert(done.node);
            }
            if (!open.empty()) open.back().guarded_below |= done.guarded_below || is_protected(done.node);
        });
    return context;
}

// Every paragraph from the one holding a field's "begin" to the one holding
// its "end", walking the whole tree in document order.
void collect_field_paragraphs(const xmlNode* root, int& depth, NodeSet& fields)
{
    std::vector<const xmlNode*> around{nullptr}; // the paragraph of each node entered, innermost last
    walk_tree(
        root,
        [&](const xmlNode* node) {
            const xmlNode* paragraph = is_w(node, "p") ? node : around.back();
            around.push_back(paragraph);
            if (node != root && !is_child(node)) return false;
            if (depth > 0 && paragraph) fields.insert(paragraph);
            if (is_w(node, "fldChar")) {
                if (paragraph) fields.insert(paragraph);
                const std::string type = w_attribute(node, "fldCharType").value_or("");
                if (type == "begin") ++depth;
                if (type == "end") depth = std::max(0, depth - 1);
            }
            return true;
        },
        [&](const xmlNode*) { around.pop_back(); });
}

// Makes sure the bold run `run` has `w:<name>` with w:val "1" in its
// properties, inserted after the leading children named in `before`.
void set_bold_property(xmlNode* run, const char* name, std::initializer_list<const char*> before)
{
    xmlNs* ns = run->ns;
    xmlNode* properties = first_w_child(run, "rPr");
    if (!properties) {
        properties = xmlNewDocNode(run->doc, ns, BAD_CAST "rPr", nullptr);
        if (run->children)
            xmlAddPrevSibling(run->children, properties);
        else
            xmlAddChild(run, properties);
    }
    xmlNode* element = first_w_child(properties, name);
    if (!element) {
        element = xmlNewDocNode(run->doc, ns, BAD_CAST name, nullptr);
        xmlNode* position = properties->children;
        for (; position; position = position->next) {
            if (!is_child(position)) continue;
            if (std::none_of(before.begin(), before.end(), [&](const char* n) { return is_w(position, n); })) break;
        }
        if (position)
            xmlAddPrevSibling(position, element);
        else
            xmlAddChild(properties, element);
    }
    xmlSetNsProp(element, ns, BAD_CAST "val", BAD_CAST "1");
}

struct Piece {
    DetachedNode node;
    bool bold = false;
    std::vector<DetachedNode> tail; // the text that followed the child
};

// One copy of the w:t holding `text`, marked to keep its white space.
DetachedNode text_piece(const xmlNode* t, std::u32string_view text)
{
    DetachedNode copy(copy_node(t, false));
    const std::string utf8 = encode_utf8(text);
    xmlAddChild(copy.get(), xmlNewDocTextLen(t->doc, BAD_CAST utf8.data(), static_cast<int>(utf8.size())));
    xmlNs* xml = xmlSearchNs(t->doc, copy.get(), BAD_CAST "xml");
    xmlSetNsProp(copy.get(), xml, BAD_CAST "space", BAD_CAST "preserve");
    return copy;
}

// References in `copy` to the declarations made on `original` (the run about
// to be removed) move to the same declarations copied onto `copy`.
void rebind_namespaces(xmlNode* copy, const xmlNode* original)
{
    std::unordered_map<const xmlNs*, xmlNs*> moved;
    for (const xmlNs *from = original->nsDef, *to = copy->nsDef; from && to; from = from->next, to = to->next)
        moved[from] = const_cast<xmlNs*>(to);
    if (moved.empty()) return;
    walk_tree(copy, [&](xmlNode* node) {
        if (const auto found = moved.find(node->ns); found != moved.end()) node->ns = found->second;
        if (node->type != XML_ELEMENT_NODE) return false;
        for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next)
            if (const auto found = moved.find(attribute->ns); found != moved.end()) attribute->ns = found->second;
        return true;
    });
}

// A lower bound of the bytes `node` takes when serialised: its names,
// attribute values and text, without escapes or separators beyond the
// least. With `deep` false, only the element's own tag and attributes.
std::uint64_t markup_bytes(const xmlNode* node, bool deep)
{
    const auto length = [](const xmlChar* text) { return text ? static_cast<std::uint64_t>(xmlStrlen(text)) : 0; };
    const auto own = [&](const xmlNode* at) {
        if (at->type != XML_ELEMENT_NODE) return length(at->content);
        std::uint64_t bytes = 3 + length(at->name);
        for (const xmlAttr* attribute = at->properties; attribute; attribute = attribute->next)
            bytes += 4 + length(attribute->name) + (attribute->children ? length(attribute->children->content) : 0);
        for (const xmlNs* ns = at->nsDef; ns; ns = ns->next) bytes += 9 + length(ns->prefix) + length(ns->href);
        return bytes;
    };
    if (!deep) return own(node);
    std::uint64_t bytes = 0;
    walk_tree(node, [&](const xmlNode* at) {
        bytes += own(at);
        return at->type == XML_ELEMENT_NODE;
    });
    return bytes;
}

} // namespace

std::string too_long_message(std::string_view part)
{
    return "El documento es demasiado extenso para añadir el énfasis en Word (la parte «" + std::string(part) +
           "» superaría 64 MB).";
}

namespace {

// The size of one part as emphasis makes it grow, charged before the copies
// are made: the bytes already written and lower bounds of the runs about to
// replace those of the paragraph at hand. Every new run copies its run's
// attributes, namespace declarations and properties, and every new text
// element its w:t's attributes, so a crafted run could otherwise multiply a
// small part into gigabytes.
class GrowthBudget {
public:
    explicit GrowthBudget(std::string_view part) : part_(part) {}
    void charge(std::uint64_t bytes)
    {
        pending_ += bytes;
        if (written_ + pending_ > MAX_GROWN) throw ConversionError(too_long_message(part_));
    }
    void written(std::uint64_t total)
    {
        written_ = total;
        pending_ = 0;
        if (written_ > MAX_GROWN) throw ConversionError(too_long_message(part_));
    }
    // The part has reached `size` bytes while a paragraph is written.
    void reached(std::uint64_t size) const
    {
        if (size > MAX_GROWN) throw ConversionError(too_long_message(part_));
    }

private:
    std::string part_;
    std::uint64_t written_ = 0;
    std::uint64_t pending_ = 0;
};

// split_run, charging the new runs to `budget` when given; true when the
// run was replaced.
bool replace_run(xmlNode* run, const TextMasks& masks, GrowthBudget* budget)
{
    const auto mask_of = [&](const xmlNode* t) -> const std::vector<bool>* {
        const auto found = masks.find(t);
        return found == masks.end() ? nullptr : &found->second;
    };
    bool emphasised = false;
    for (const xmlNode* child = run->children; child && !emphasised; child = child->next) {
        if (!is_w(child, "t")) continue;
        const auto* mask = mask_of(child);
        emphasised = mask && std::find(mask->begin(), mask->end(), true) != mask->end();
    }
    if (!emphasised) return false;

    const xmlNode* properties = first_w_child(run, "rPr");

    // The plan first: which child, or which stretch of a w:t's text, goes
    // into which new run. Nothing is copied before the budget admits it.
    struct Segment {
        const xmlNode* child;
        std::size_t start = 0, end = 0; // code points of a w:t's text; empty for other children
        bool bold = false;
    };
    std::vector<Segment> plan;
    std::vector<std::u32string> texts;
    for (const xmlNode* child = run->children; child; child = child->next) {
        if (!is_child(child) || is_w(child, "rPr")) continue;
        std::u32string text = is_w(child, "t") ? decode_utf8(leading_text(child)).value_or(U"") : U"";
        if (text.empty()) {
            plan.push_back({child});
            continue;
        }
        const auto* mask = mask_of(child);
        const auto flag = [&](std::size_t i) { return mask && i < mask->size() && (*mask)[i]; };
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = start + 1;
            while (end < text.size() && flag(end) == flag(start)) ++end;
            plan.push_back({child, start, end, flag(start)});
            start = end;
        }
        texts.push_back(std::move(text));
    }

    if (budget) {
        constexpr std::uint64_t PRESERVE = 20; // xml:space="preserve"
        std::uint64_t runs = 0;
        std::uint64_t bytes = 0;
        for (std::size_t i = 0; i < plan.size(); ++i) {
            runs += i == 0 || plan[i].bold != plan[i - 1].bold;
            bytes += plan[i].end > plan[i].start
                         ? markup_bytes(plan[i].child, false) + PRESERVE + (plan[i].end - plan[i].start)
                         : markup_bytes(plan[i].child, true);
        }
        budget->charge(bytes + runs * (markup_bytes(run, false) + (properties ? markup_bytes(properties, true) : 0)));
    }

    std::vector<Piece> pieces;
    std::size_t text_index = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const Segment& segment = plan[i];
        if (segment.end == segment.start) {
            Piece piece{DetachedNode(copy_node(segment.child, true)), false, {}};
            for (const xmlNode* tail = segment.child->next; tail && !is_child(tail); tail = tail->next)
                piece.tail.emplace_back(copy_node(tail, true));
            pieces.push_back(std::move(piece));
            continue;
        }
        const std::u32string_view text = texts[text_index];
        pieces.push_back({text_piece(segment.child, text.substr(segment.start, segment.end - segment.start)),
                          segment.bold, {}});
        if (segment.end == text.size()) ++text_index;
    }

    std::vector<DetachedNode> runs;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i == 0 || pieces[i].bold != pieces[i - 1].bold) {
            DetachedNode fresh(copy_node(run, false));
            if (properties) xmlAddChild(fresh.get(), copy_node(properties, true));
            if (pieces[i].bold) {
                set_bold_property(fresh.get(), "b", {"rStyle", "rFonts"});
                set_bold_property(fresh.get(), "bCs", {"rStyle", "rFonts", "b"});
            }
            runs.push_back(std::move(fresh));
        }
        xmlAddChild(runs.back().get(), pieces[i].node.release());
        for (DetachedNode& tail : pieces[i].tail) xmlAddChild(runs.back().get(), tail.release());
    }

    // The new runs take the old run's place; the white space that followed
    // it now follows the last of them.
    for (DetachedNode& fresh : runs) {
        rebind_namespaces(fresh.get(), run);
        xmlAddPrevSibling(run, fresh.release());
    }
    xmlUnlinkNode(run);
    xmlFreeNode(run);
    return true;
}

// A paragraph that no other paragraph holds, found by the scan: its bytes
// and what its ancestors (which its own tree will not have) say of it.
struct OuterParagraph {
    std::size_t begin = 0, end = 0;
    std::size_t wrapper = 0;     // index of the start tag that declares its namespaces
    bool protected_above = false; // inside a field, a revision or a content control
    bool shown = true;            // not inside a fallback beside a choice
    int field_depth = 0;          // fields open where it starts
};

// Finds the outermost paragraphs of a part in one pass of the parser, with
// no tree: their byte ranges, the namespace declarations they use (so that
// each can be parsed alone) and their context.
class ParagraphScan : public TagScan {
public:
    explicit ParagraphScan(std::string_view data) : TagScan(data) {}

    std::vector<OuterParagraph> paragraphs;
    std::vector<std::string> wrappers;
    std::vector<PrefixBindings> bindings; // what each wrapper declares

private:
    void opened(const XmlElement& element, const StartTag& tag) override
    {
        const Frame* parent = frames_.empty() ? nullptr : &frames_.back();
        Frame frame;
        frame.declarations = declarations_.size();
        frame.protected_below = (parent && parent->protected_below) || is_protected(element);
        frame.alternate = named(element, MARKUP_COMPATIBILITY, "AlternateContent");
        frame.unshown = (parent && parent->unshown) ||
                        (named(element, MARKUP_COMPATIBILITY, "Fallback") && parent && parent->alternate && parent->has_choice);
        if (named(element, MARKUP_COMPATIBILITY, "Choice") && parent) frames_.back().has_choice = true;
        for (int i = 0; i < element.namespace_count; ++i) {
            const std::string_view prefix = text_of(element.namespaces[2 * i]);
            scope_[std::string(prefix)].push_back(declarations_.size());
            declarations_.emplace_back(prefix, text_of(element.namespaces[2 * i + 1]));
        }

        if (inside_ == 0 && named(element, W, "p")) {
            const std::size_t at = tag.close;
            const std::size_t begin = tag.begin;
            if (at >= data_.size() || begin == std::string_view::npos) throw XmlSyntaxError("paragraph not found");
            current_ = {};
            current_.begin = begin;
            current_.protected_above = parent && parent->protected_below;
            current_.shown = !(parent && parent->unshown);
            current_.field_depth = field_depth_;
            outer_declarations_ = frame.declarations;
            used_.clear();
            inside_ = frames_.size() + 1;
        }
        if (inside_ > 0) {
            use(element.prefix, true);
            for (int i = 0; i < element.attribute_count; ++i) use(element.attributes[5 * i + 1], false);
        }
        if (named(element, W, "fldChar")) {
            // Fields open where each paragraph starts, counted as a walk of
            // the whole tree in document order counts them.
            for (int i = 0; i < element.attribute_count; ++i) {
                const xmlChar** attribute = element.attributes + 5 * i;
                if (text_of(attribute[0]) != "fldCharType" || text_of(attribute[2]) != W) continue;
                const std::string_view type = attribute_value(element, i);
                if (type == "begin") ++field_depth_;
                if (type == "end") field_depth_ = std::max(0, field_depth_ - 1);
            }
        }
        frames_.push_back(frame);
    }

    void closed(const XmlElement&, const EndTag& tag) override
    {
        if (inside_ == frames_.size()) {
            current_.end = tag.end;
            if (current_.end > data_.size() || data_[current_.end - 1] != '>')
                throw XmlSyntaxError("paragraph end not found");
            current_.wrapper = wrapper_for_used();
            paragraphs.push_back(current_);
            inside_ = 0;
        }
        while (declarations_.size() > frames_.back().declarations) {
            const auto found = scope_.find(declarations_.back().first);
            found->second.pop_back();
            if (found->second.empty()) scope_.erase(found);
            declarations_.pop_back();
        }
        frames_.pop_back();
    }

    struct Frame {
        std::size_t declarations = 0; // declarations in scope before this element's own
        bool protected_below = false;  // this element or an ancestor is protected
        bool alternate = false;
        bool has_choice = false;
        bool unshown = false;
    };

    static bool is_protected(const XmlElement& element)
    {
        for (const char* name : PROTECTED)
            if (named(element, W, name)) return true;
        return false;
    }

    // Element prefixes (the empty one for the default namespace) and
    // attribute prefixes (never the default namespace) the paragraph uses.
    void use(const xmlChar* prefix, bool element)
    {
        if (!prefix && !element) return;
        const std::string_view name = text_of(prefix);
        if (name != "xml") used_.emplace(name);
    }

    // `<v` with a declaration for each used prefix as the paragraph's
    // ancestors declare it (the innermost one), `>`; the same start tag as
    // the previous paragraph's is shared.
    std::size_t wrapper_for_used()
    {
        // In a stable order, so that paragraphs alike share their tag.
        std::vector<std::string_view> prefixes(used_.begin(), used_.end());
        std::sort(prefixes.begin(), prefixes.end());
        std::string tag = "<v";
        PrefixBindings bound;
        for (const std::string_view prefix : prefixes) {
            const auto found = scope_.find(std::string(prefix));
            if (found == scope_.end()) continue;
            // The innermost declaration made outside the paragraph.
            const auto& stack = found->second;
            auto outer = stack.rbegin();
            while (outer != stack.rend() && *outer >= outer_declarations_) ++outer;
            if (outer == stack.rend()) continue;
            const std::string& uri = declarations_[*outer].second;
            if (prefix.empty() && uri.empty()) continue;
            bound.emplace_back(prefix, uri);
            tag += prefix.empty() ? std::string(" xmlns=\"") : " xmlns:" + std::string(prefix) + "=\"";
            // The parser gave the URI as UTF-8 (it converts other encodings).
            append_html_escaped(tag, decode_utf8(uri).value_or(U""));
            tag += '"';
        }
        tag += '>';
        if (wrappers.empty() || wrappers.back() != tag) {
            wrappers.push_back(std::move(tag));
            bindings.push_back(std::move(bound));
        }
        return wrappers.size() - 1;
    }

    std::vector<Frame> frames_;
    std::vector<std::pair<std::string, std::string>> declarations_; // (prefix, URI) in scope, outermost first
    std::unordered_map<std::string, std::vector<std::size_t>> scope_; // prefix: its declarations, innermost last
    std::size_t inside_ = 0; // depth of the outermost paragraph being read, 0 outside
    std::size_t outer_declarations_ = 0;
    std::unordered_set<std::string> used_;
    OuterParagraph current_;
    int field_depth_ = 0;
};

struct PartState {
    const Options& options;
    const CancelPredicate& cancel;
    GrowthBudget budget;
    std::size_t emphasised = 0;
    TransformedPart result;
};

// One flag per code point of a paragraph's text, set where emphasis falls;
// its words are counted, in the copy a reader shows.
std::vector<bool> emphasis_mask(const std::u32string& text, bool shown, PartState& state)
{
    std::vector<bool> mask(text.size(), false);
    for (const Interval& interval : prefixes(text, state.options)) {
        if (state.emphasised % 1024 == 0) check_cancel(state.cancel);
        std::fill(mask.begin() + static_cast<std::ptrdiff_t>(interval.start),
                  mask.begin() + static_cast<std::ptrdiff_t>(interval.end), true);
        if (++state.emphasised > MAX_WORDS)
            throw ConversionError("El documento supera el límite de 100.000 palabras por parte XML.");
        if (shown) ++state.result.words;
    }
    return mask;
}

// Emphasises the paragraphs of the tree `outer` (itself and those inside
// it, in text boxes); true when any run changed.
bool transform_paragraphs(xmlNode* outer, const OuterParagraph& where, PartState& state)
{
    NodeSet fields;
    int depth = where.field_depth;
    collect_field_paragraphs(outer, depth, fields);

    bool changed = false;
    const std::vector<xmlNode*> paragraphs = all_paragraphs(outer);
    // A paragraph left as it is keeps everything it holds: the paragraphs of
    // its text boxes are left too (and counted), so that the holder's bytes
    // stay the source's. Decided outermost first.
    const ParagraphContext context = paragraph_context(outer);
    NodeSet kept;
    for (xmlNode* p : paragraphs) {
        const xmlNode* holder = nearest_paragraph(p);
        if (where.protected_above || fields.contains(p) || context.guarded.contains(p) ||
            (holder && kept.contains(holder)))
            kept.insert(p);
    }
    // Last to first: a text box's paragraphs are transformed before the run
    // that holds the text box is split and copied.
    for (auto it = paragraphs.rbegin(); it != paragraphs.rend(); ++it) {
        xmlNode* p = *it;
        check_cancel(state.cancel);
        if (kept.contains(p)) {
            ++state.result.skipped;
            continue;
        }
        const std::vector<xmlNode*> runs = paragraph_runs(p);

        // Assemble the text: every run child but w:rPr and w:t is one space.
        struct Slot {
            const xmlNode* t;
            std::size_t start, end;
        };
        std::u32string text;
        std::vector<Slot> slots;
        for (const xmlNode* run : runs) {
            for (const xmlNode* child = run->children; child; child = child->next) {
                if (!is_child(child) || is_w(child, "rPr")) continue;
                if (is_w(child, "t")) {
                    const std::size_t start = text.size();
                    text += decode_utf8(leading_text(child)).value_or(U"");
                    slots.push_back({child, start, text.size()});
                } else {
                    text += U' ';
                }
            }
        }

        // Both copies of a text box are emphasised (whichever a reader shows
        // carries it); its words count once, in the copy a reader shows.
        const std::vector<bool> mask = emphasis_mask(text, where.shown && !context.unshown.contains(p), state);

        TextMasks masks;
        for (const Slot& slot : slots)
            masks.emplace(slot.t, std::vector<bool>(mask.begin() + static_cast<std::ptrdiff_t>(slot.start),
                                                    mask.begin() + static_cast<std::ptrdiff_t>(slot.end)));
        // A run can stand inside another's properties; replacing the outer
        // one frees it, and its copy inside the new runs keeps it as it was.
        // Which run holds which is read before anything is replaced.
        // Only a w:r above a run can hold it, so only those are looked up.
        std::unordered_map<const xmlNode*, std::ptrdiff_t> place;
        for (std::size_t i = 0; i < runs.size(); ++i) place.emplace(runs[i], static_cast<std::ptrdiff_t>(i));
        std::vector<std::ptrdiff_t> holder(runs.size(), -1);
        for (std::size_t i = 0; i < runs.size(); ++i)
            for (const xmlNode* up = runs[i]->parent; up && up != p && holder[i] < 0; up = up->parent)
                if (is_w(up, "r"))
                    if (const auto at = place.find(up); at != place.end()) holder[i] = at->second;
        std::vector<bool> gone(runs.size(), false);
        for (std::size_t i = 0; i < runs.size(); ++i) {
            if (holder[i] >= 0 && gone[static_cast<std::size_t>(holder[i])]) {
                gone[i] = true;
                continue;
            }
            gone[i] = replace_run(runs[i], masks, &state.budget);
            changed = gone[i] || changed;
        }
    }
    return changed;
}

// A paragraph whose bytes are in the serialiser's own form, with no field
// open around it and nothing protected above it: its emphasised runs are
// replaced straight in the new part, each by the bytes the tree would have
// been serialised to, and the rest of it is copied.
std::optional<PlainParagraph> read_plain(std::string_view data, const OuterParagraph& where,
                                         const PrefixBindings& bindings)
{
    if (where.protected_above || where.field_depth > 0) return std::nullopt;
    return PlainParagraph::read(data, where.begin, where.end, bindings);
}

// The new part as SpliceWriter writes it, from the start of the source to
// its end, either held whole or handed on in chunks to a PackStream (which
// compresses them while the rest is written), so that a large part is
// neither held twice nor compressed only once it is all written.
class PartWriter {
public:
    // Held whole, with room for `reserve` bytes.
    PartWriter(std::string_view source, std::size_t reserve) : splice_(std::in_place, source, reserve) {}
    // Handed on to `sink`.
    PartWriter(std::string_view source, PackStream& sink) : source_(source), sink_(&sink)
    {
        chunk_.reserve(CHUNK + CHUNK / 4);
    }

    // Source bytes [begin, end) replaced by what `write` appends to the
    // std::string it is given (the part's last bytes, `flushed()` before them).
    template <class Write>
    void replace_with(std::size_t begin, std::size_t end, Write&& write)
    {
        if (splice_) return splice_->replace_with(begin, end, std::forward<Write>(write));
        if (begin < copied_ || end < begin || end > source_.size()) throw PackageDamage("edits out of order");
        copy(begin);
        write(chunk_);
        copied_ = end;
        if (chunk_.size() >= CHUNK) hand_on();
    }
    // The part's bytes handed on before those of the chunk at hand.
    std::size_t flushed() const { return flushed_; }
    // The new part's size once the source is copied up to `at`.
    std::size_t size_at(std::size_t at) const
    {
        return splice_ ? splice_->size_at(at) : flushed_ + chunk_.size() + (at - copied_);
    }
    // Grows the room of a part held whole (see make_room).
    void make_room(std::size_t read, std::size_t total);
    // The rest of the source copied: the new part, held whole (empty when
    // handed on), and its size.
    std::pair<std::string, std::size_t> finish()
    {
        if (splice_) {
            std::string part = splice_->finish();
            const std::size_t size = part.size();
            return {std::move(part), size};
        }
        copy(source_.size());
        hand_on();
        return {std::string(), flushed_};
    }

private:
    static constexpr std::size_t CHUNK = 1 << 20;

    // Source bytes up to `to`, copied onto the chunks.
    void copy(std::size_t to)
    {
        while (copied_ < to) {
            const std::size_t room = chunk_.size() < CHUNK ? CHUNK - chunk_.size() : 0;
            const std::size_t take = std::min(to - copied_, std::max<std::size_t>(room, 1));
            chunk_.append(source_.data() + copied_, take);
            copied_ += take;
            if (chunk_.size() >= CHUNK) hand_on();
        }
    }
    void hand_on()
    {
        flushed_ += chunk_.size();
        sink_->feed(std::move(chunk_));
        chunk_ = sink_->buffer();
        if (chunk_.capacity() < CHUNK) chunk_.reserve(CHUNK + CHUNK / 4);
    }

    std::optional<SpliceWriter> splice_;
    std::string_view source_;
    PackStream* sink_ = nullptr;
    std::string chunk_;
    std::size_t copied_ = 0;
    std::size_t flushed_ = 0;
};

void transform_plain(const PlainParagraph& paragraph, const OuterParagraph& where, PartState& state,
                     PartWriter& out)
{
    check_cancel(state.cancel);
    const std::vector<bool> mask = emphasis_mask(paragraph.text(), where.shown, state);
    for (std::size_t i = 0; i < paragraph.runs(); ++i) {
        if (!paragraph.emphasised(i, mask)) continue;
        state.budget.charge(paragraph.charge(i, mask));
        out.replace_with(paragraph.run_begin(i), paragraph.run_end(i), [&](std::string& bytes) {
            paragraph.write(i, mask, bytes);
            state.budget.reached(out.flushed() + bytes.size());
        });
    }
}

// Serialises changed paragraphs alone, straight onto the end of the new
// part: the declarations their ancestors make are not repeated, since each
// goes back where they are in scope. One output buffer serves the whole
// part.
class NodeWriter {
public:
    NodeWriter() : buffer_(xmlOutputBufferCreateIO(take, nullptr, this, nullptr), xmlOutputBufferClose)
    {
        if (!buffer_) throw std::bad_alloc();
    }

    // `node` in place of source bytes [begin, end).
    void splice(PartWriter& out, std::size_t begin, std::size_t end, xmlNode* node)
    {
        out.replace_with(begin, end, [&](std::string& bytes) {
            target_ = &bytes;
            xmlNodeDumpOutput(buffer_.get(), node->doc, node, 0, 0, "UTF-8");
            const int flushed = xmlOutputBufferFlush(buffer_.get());
            target_ = nullptr;
            if (flushed < 0 || buffer_->error) throw std::bad_alloc();
        });
    }

private:
    static int take(void* context, const char* bytes, int length)
    {
        auto* self = static_cast<NodeWriter*>(context);
        if (!self->target_ || length < 0) return -1;
        self->target_->append(bytes, static_cast<std::size_t>(length));
        return length;
    }

    std::unique_ptr<xmlOutputBuffer, decltype(&xmlOutputBufferClose)> buffer_;
    std::string* target_ = nullptr;
};

// A part that grows past the room reserved for it gets room for what it is
// bound to reach, at the growth of the paragraphs so far (and no more than
// the limit of a grown part), so that its bytes move once or twice instead
// of at every doubling.
void PartWriter::make_room(std::size_t read, std::size_t total)
{
    if (!splice_) return;
    SpliceWriter& out = *splice_;
    const std::size_t written = out.size_at(read);
    if (read == 0 || written < out.capacity() / 4 * 3) return;
    const double growth = static_cast<double>(written) / static_cast<double>(read);
    const double projected = growth * static_cast<double>(total) * 1.125 + 65536.0;
    const double most = static_cast<double>(MAX_GROWN) + 65536.0;
    const auto room = static_cast<std::size_t>(std::min(projected, most));
    if (room > out.capacity()) out.reserve(room);
}

// The part transformed, held whole in the result's data, or handed on to
// `sink` as it is written (the result's data left empty, `size` its size).
TransformedPart transform_utf8(std::string_view data, std::string_view name, const Options& options,
                               const CancelPredicate& cancel, PackStream* sink, std::size_t& size)
{
    ParagraphScan scan(data);
    scan_xml(data, scan, cancel);

    PartState state{options, cancel, GrowthBudget(name), 0, {}};
    // Everything between paragraphs, and every paragraph no emphasis
    // changed, is copied byte for byte.
    PartWriter out = sink ? PartWriter(data, *sink) : PartWriter(data, data.size() + data.size() / 2);
    NodeWriter serialiser;
    // Each paragraph is parsed alone inside a start tag that declares the
    // namespaces it uses; what those start tags add up to is bounded, so
    // that long declarations cannot be parsed again for every paragraph.
    std::uint64_t wrapped = 0;
    std::string buffer;
    for (const OuterParagraph& paragraph : scan.paragraphs) {
        const std::string& wrapper = scan.wrappers[paragraph.wrapper];
        wrapped += wrapper.size();
        if (wrapped > MAX_GROWN) throw ConversionError("Una parte XML tiene un elemento con demasiados atributos.");
        if (const auto plain = read_plain(data, paragraph, scan.bindings[paragraph.wrapper])) {
            state.budget.written(out.size_at(paragraph.begin));
            transform_plain(*plain, paragraph, state, out);
            state.budget.written(out.size_at(paragraph.end));
            out.make_room(paragraph.end, data.size());
            continue;
        }
        const std::string_view bytes = data.substr(paragraph.begin, paragraph.end - paragraph.begin);
        buffer.assign(wrapper).append(bytes).append("</v>");
        const XmlTree tree = parse_xml(buffer, std::numeric_limits<std::size_t>::max(), cancel);
        xmlNode* p = tree.root->children;
        while (p && !is_element(p)) p = p->next;
        if (!is_w(p, "p")) throw XmlSyntaxError("paragraph not found");

        state.budget.written(out.size_at(paragraph.begin));
        if (transform_paragraphs(p, paragraph, state)) serialiser.splice(out, paragraph.begin, paragraph.end, p);
        state.budget.written(out.size_at(paragraph.end));
        out.make_room(paragraph.end, data.size());
    }
    std::tie(state.result.data, size) = out.finish();
    state.budget.written(size);
    return std::move(state.result);
}

TransformedPart transform_part(std::string_view data, const Options& options, const CancelPredicate& cancel,
                               std::string_view name, PackStream* sink, std::size_t& size)
{
    try {
        return transform_utf8(data, name, options, cancel, sink, size);
    } catch (const NotUtf8Part&) {
        // The scan refuses such a part before the first byte is written.
        if (sink && sink->fed() > 0) throw;
        // Parts in another encoding are rewritten as UTF-8 once (the
        // declaration says so), then transformed as any other.
        const XmlTree tree = parse_xml(data, MAX_XML, cancel);
        return transform_utf8(serialize(tree.root), name, options, cancel, sink, size);
    }
}

} // namespace

void split_run(xmlNode* run, const TextMasks& masks) { replace_run(run, masks, nullptr); }

TransformedPart transform_xml(std::string_view data, const Options& options, const CancelPredicate& cancel,
                              std::string_view name)
{
    std::size_t size = 0;
    return transform_part(data, options, cancel, name, nullptr, size);
}

namespace {

// Whether the first element of a part is w:document, read without a tree.
bool root_is_document(std::string_view data, const CancelPredicate& cancel)
{
    struct First {};
    class FirstElement : public XmlEvents {
    public:
        bool document = false;
        void start(xmlParserCtxt*, const XmlElement& element) override
        {
            document = named(element, W, "document");
            throw First();
        }
        void end(xmlParserCtxt*, const XmlElement&) override {}
    } first;
    try {
        scan_xml(data, first, cancel);
    } catch (const First&) {
    }
    return first.document;
}

} // namespace

Converted emphasise(const std::filesystem::path& source, const std::filesystem::path& target, const Options& options,
                    const CancelPredicate& cancel, const ProgressCallback& progress)
{
    return reading_package(DAMAGED, [&] {
        const AdmittedPackage package = admit_package(source);
        const ZipReader& archive = package.archive;
        const std::string main = main_part(archive);
        const ZipEntry& main_entry = *archive.find(main);
        // Read once: its bytes, checked here, are the ones transformed below.
        std::optional<std::string> main_bytes = archive.read(main_entry);
        if (!root_is_document(*main_bytes, cancel)) throw ConversionError("Este tipo de DOCX no es compatible.");
        const std::unordered_set<std::string> stories = story_parts(archive);

        const ArchiveRecords& records = package.records;
        const auto& entries = archive.entries();
        RecordCopy writer(package.source, records, target);
        const std::size_t n = entries.size();
        std::int64_t words = 0;
        std::int64_t skipped = 0;
        // The result's unpacked size: what is written so far and what the
        // central directory declares of the entries still to come (copied
        // as they are; a UTF-8 part that emphasis rewrites does not shrink). Admission
        // bounded the declared total, so this cannot overflow.
        std::uint64_t expanded = 0;
        std::uint64_t pending = 0;
        for (const ZipEntry& entry : entries) pending += entry.size;
        const auto grow = [&](std::uint64_t bytes, std::uint64_t declared) {
            expanded += bytes;
            pending -= declared;
            if (expanded + pending > MAX_EXPANDED)
                throw ConversionError("El documento es demasiado extenso para añadir el énfasis en Word (el resultado "
                                      "superaría 128 MB descomprimido).");
        };
        // A part is compressed on another thread as it is written, and its
        // compression finishes while the next one is transformed; entries
        // still go out in their order, each as soon as it is done.
        std::size_t packing = 0;
        std::unique_ptr<PackStream> packed;
        const auto write_packed = [&] {
            if (!packed) return;
            writer.replace(packing, packed->finish());
            packed.reset();
        };
        for (std::size_t i = 0; i < n; ++i) {
            check_cancel(cancel);
            const ZipEntry& entry = entries[i];
            if (records.entries[i].name != entry.name) throw ArchiveError("central directory read two ways");
            if (stories.contains(entry.name)) {
                auto stream = std::make_unique<PackStream>(writer.compressed(i));
                std::size_t size = 0;
                std::string data;
                if (main_bytes && &entry == &main_entry) {
                    data = std::move(*main_bytes);
                    main_bytes.reset();
                } else {
                    data = archive.read(entry);
                }
                const TransformedPart part = transform_part(data, options, cancel, entry.name, stream.get(), size);
                words += part.words;
                skipped += part.skipped;
                grow(size, entry.size);
                write_packed();
                packing = i;
                packed = std::move(stream);
            } else {
                // Checked (size and checksum) before its bytes are copied as they are.
                archive.read(entry, [](std::string_view) {});
                grow(entry.size, entry.size);
                write_packed();
                writer.copy(i);
            }
            report(progress, static_cast<int>((i + 1) * 95 / n));
        }
        write_packed();
        writer.finish();

        Converted result;
        result.words = words;
        if (skipped > 0)
            result.warnings.push_back("Se conservaron sin convertir " + std::to_string(skipped) +
                                      " párrafos con campos, revisiones o controles.");
        return result;
    });
}

} // namespace vorlin::docx
