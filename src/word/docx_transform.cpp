#include "word/docx.h"
#include "word/zip_records.h"

#include "core/utf8.h"

#include <algorithm>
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

bool is_protected(const xmlNode* node)
{
    for (const char* name : {"fldChar", "instrText", "fldSimple", "ins", "del", "sdt"})
        if (is_w(node, name)) return true;
    return false;
}

bool protected_below(const xmlNode* node)
{
    for (const xmlNode* child = node->children; child; child = child->next)
        if (is_element(child) && (is_protected(child) || protected_below(child))) return true;
    return false;
}

bool protected_above(const xmlNode* node)
{
    for (const xmlNode* parent = node->parent; is_element(parent); parent = parent->parent)
        if (is_protected(parent)) return true;
    return false;
}

// Every paragraph from the one holding a field's "begin" to the one holding
// its "end", walking the whole tree in document order.
void collect_field_paragraphs(const xmlNode* node, const xmlNode* paragraph, int& depth, NodeSet& fields)
{
    if (is_w(node, "p")) paragraph = node;
    if (depth > 0 && paragraph) fields.insert(paragraph);
    if (is_w(node, "fldChar")) {
        if (paragraph) fields.insert(paragraph);
        const std::string type = w_attribute(node, "fldCharType").value_or("");
        if (type == "begin") ++depth;
        if (type == "end") depth = std::max(0, depth - 1);
    }
    for (const xmlNode* child = node->children; child; child = child->next)
        if (is_child(child)) collect_field_paragraphs(child, paragraph, depth, fields);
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
    const auto rebind = [&](auto&& self, xmlNode* node) -> void {
        if (const auto found = moved.find(node->ns); found != moved.end()) node->ns = found->second;
        if (node->type != XML_ELEMENT_NODE) return;
        for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next)
            if (const auto found = moved.find(attribute->ns); found != moved.end()) attribute->ns = found->second;
        for (xmlNode* child = node->children; child; child = child->next) self(self, child);
    };
    rebind(rebind, copy);
}

// Serialised size of a node, in bytes.
std::size_t serialized_size(const xmlNode* node)
{
    std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), xmlBufferFree);
    const int size = xmlNodeDump(buffer.get(), node->doc, const_cast<xmlNode*>(node), 0, 0);
    return size > 0 ? static_cast<std::size_t>(size) : 0;
}

// Every new run carries a full copy of the run's properties, so a run with
// heavy properties and many emphasised words could multiply a small part
// into gigabytes. The copies alone are a lower bound of the part's new size:
// once they pass MAX_XML the part can never pass the verification of the
// prepared file, which refuses it with this same message, so it is refused
// before the copies are made.
void charge_copies(std::uint64_t& copied, const xmlNode* properties, std::size_t runs)
{
    constexpr std::size_t SLACK = 32; // a bold copy may lose a few bytes ("false" becomes "1")
    const std::size_t size = serialized_size(properties);
    copied += static_cast<std::uint64_t>(runs) * (size > SLACK ? size - SLACK : 0);
    if (copied > MAX_XML) throw ConversionError("Una parte XML supera el límite de 16 MB.");
}

// split_run, counting the bytes of property copies in `copied` when given.
void replace_run(xmlNode* run, const TextMasks& masks, std::uint64_t* copied)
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
    if (!emphasised) return;

    const xmlNode* properties = first_w_child(run, "rPr");

    std::vector<Piece> pieces;
    for (const xmlNode* child = run->children; child; child = child->next) {
        if (!is_child(child) || is_w(child, "rPr")) continue;
        const std::u32string text = is_w(child, "t") ? decode_utf8(leading_text(child)).value_or(U"") : U"";
        if (text.empty()) {
            Piece piece{DetachedNode(copy_node(child, true)), false, {}};
            for (const xmlNode* tail = child->next; tail && !is_child(tail); tail = tail->next)
                piece.tail.emplace_back(copy_node(tail, true));
            pieces.push_back(std::move(piece));
            continue;
        }
        const auto* mask = mask_of(child);
        const auto flag = [&](std::size_t i) { return mask && i < mask->size() && (*mask)[i]; };
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = start + 1;
            while (end < text.size() && flag(end) == flag(start)) ++end;
            pieces.push_back({text_piece(child, std::u32string_view(text).substr(start, end - start)), flag(start), {}});
            start = end;
        }
    }

    if (properties && copied) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < pieces.size(); ++i) count += i == 0 || pieces[i].bold != pieces[i - 1].bold;
        charge_copies(*copied, properties, count);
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
}

} // namespace

void split_run(xmlNode* run, const TextMasks& masks) { replace_run(run, masks, nullptr); }

TransformedPart transform_xml(std::string_view data, const Options& options, const CancelPredicate& cancel)
{
    const XmlTree tree = parse_xml(data);

    NodeSet fields;
    int depth = 0;
    collect_field_paragraphs(tree.root, nullptr, depth, fields);

    TransformedPart part;
    std::uint64_t copied = 0;
    std::size_t emphasised = 0;
    const std::vector<xmlNode*> paragraphs = all_paragraphs(tree.root);
    // Last to first: a text box's paragraphs are transformed before the run
    // that holds the text box is split and copied.
    for (auto it = paragraphs.rbegin(); it != paragraphs.rend(); ++it) {
        xmlNode* p = *it;
        check_cancel(cancel);
        const std::vector<xmlNode*> runs = paragraph_runs(p);
        if (fields.contains(p) || protected_below(p) || protected_above(p)) {
            ++part.skipped;
            continue;
        }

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
        const bool shown = is_shown(p);
        std::vector<bool> mask(text.size(), false);
        for (const Interval& interval : prefixes(text, options)) {
            if (emphasised % 1024 == 0) check_cancel(cancel);
            std::fill(mask.begin() + static_cast<std::ptrdiff_t>(interval.start),
                      mask.begin() + static_cast<std::ptrdiff_t>(interval.end), true);
            if (++emphasised > MAX_WORDS)
                throw ConversionError("El documento supera el límite de 100.000 palabras por parte XML.");
            if (shown) ++part.words;
        }

        TextMasks masks;
        for (const Slot& slot : slots)
            masks.emplace(slot.t, std::vector<bool>(mask.begin() + static_cast<std::ptrdiff_t>(slot.start),
                                                    mask.begin() + static_cast<std::ptrdiff_t>(slot.end)));
        for (xmlNode* run : runs) replace_run(run, masks, &copied);
    }
    part.data = serialize(tree.root);
    return part;
}

Transformed transform_package(const std::filesystem::path& source, const std::filesystem::path& target,
                              const Options& options, const CancelPredicate& cancel, const ProgressCallback& progress)
{
    try {
        const ZipReader archive(source);
        validate_package(archive);
        if (!is_w(read_document(archive).root, "document"))
            throw ConversionError("Este tipo de DOCX no es compatible.");

        const ArchiveRecords records = read_records(source);
        const auto& entries = archive.entries();
        if (records.entries.size() != entries.size()) throw ArchiveError("central directory read two ways");
        RecordCopy writer(source, records, target);
        const std::size_t n = entries.size();
        std::int64_t words = 0;
        std::int64_t skipped = 0;
        for (std::size_t i = 0; i < n; ++i) {
            check_cancel(cancel);
            const ZipEntry& entry = entries[i];
            if (records.entries[i].name != entry.name) throw ArchiveError("central directory read two ways");
            if (is_story(entry.name)) {
                TransformedPart part = transform_xml(archive.read(entry), options, cancel);
                words += part.words;
                skipped += part.skipped;
                writer.replace(i, part.data);
            } else {
                // Checked (size and checksum) before its bytes are copied as they are.
                archive.read(entry, [](std::string_view) {});
                writer.copy(i);
            }
            report(progress, static_cast<int>((i + 1) * 95 / n));
        }
        writer.finish();

        Transformed result;
        result.words = words;
        if (skipped > 0)
            result.warnings.push_back("Se conservaron sin convertir " + std::to_string(skipped) +
                                      " párrafos con campos, revisiones o controles.");
        return result;
    } catch (const ArchiveError&) {
        throw ConversionError(DAMAGED);
    } catch (const XmlSyntaxError&) {
        throw ConversionError(DAMAGED);
    }
}

} // namespace vorlin::docx
