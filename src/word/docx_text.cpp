#include "word/docx.h"

#include "archive/tree_walk.h"
#include "core/utf8.h"

namespace vorlin::docx {

bool is_page_break(const xmlNode* node)
{
    return is_w(node, "br") && w_attribute(node, "type").value_or("") == "page";
}

XmlTree read_document(const ZipReader& archive)
{
    return parse_xml(archive.read(*archive.find(main_part(archive))), MAX_GROWN);
}
namespace {

// Pre-order walk below `node` (excluded), not descending into subtrees for
// which `enter` answers false after `visit` has seen them.
template <class Visit>
void walk_below(const xmlNode* node, Visit visit)
{
    walk_tree(node, [&](const xmlNode* at) {
        if (at == node) return true;
        return is_element(at) && visit(const_cast<xmlNode*>(at));
    });
}

} // namespace

xmlNode* nearest_paragraph(const xmlNode* node)
{
    for (xmlNode* parent = node ? node->parent : nullptr; is_element(parent); parent = parent->parent)
        if (is_w(parent, "p")) return parent;
    return nullptr;
}

std::vector<xmlNode*> paragraph_runs(const xmlNode* p)
{
    std::vector<xmlNode*> runs;
    walk_below(p, [&](xmlNode* node) {
        if (is_w(node, "p")) return false; // its runs belong to the nested paragraph
        if (is_w(node, "r")) runs.push_back(node);
        return true;
    });
    return runs;
}

std::u32string paragraph_text(const xmlNode* p, UnknownSymbols unknown)
{
    std::u32string text;
    for (const xmlNode* run : paragraph_runs(p)) {
        for (const xmlNode* child = run->children; child; child = child->next) {
            if (is_w(child, "t") || is_w(child, "sym"))
                text += symbol_text(child, unknown);
            else if (is_w(child, "tab"))
                text += U'\t';
            else if (is_page_break(child))
                text += U'\f';
            else if (is_w(child, "br") || is_w(child, "cr"))
                text += U'\n';
        }
    }
    return text;
}

std::vector<xmlNode*> all_paragraphs(xmlNode* root)
{
    std::vector<xmlNode*> paragraphs;
    if (is_w(root, "p")) paragraphs.push_back(root);
    walk_below(root, [&](xmlNode* node) {
        if (is_w(node, "p")) paragraphs.push_back(node);
        return true;
    });
    return paragraphs;
}

bool is_unshown_fallback(const xmlNode* node)
{
    const auto is_mc = [&](const xmlNode* n, std::string_view local) {
        return is_element(n) && n->ns && n->ns->href && reinterpret_cast<const char*>(n->ns->href) == MARKUP_COMPATIBILITY &&
               reinterpret_cast<const char*>(n->name) == local;
    };
    if (!is_mc(node, "Fallback") || !is_mc(node->parent, "AlternateContent")) return false;
    for (const xmlNode* sibling = node->parent->children; sibling; sibling = sibling->next)
        if (is_mc(sibling, "Choice")) return true;
    return false;
}

bool is_shown(const xmlNode* node)
{
    for (; is_element(node); node = node->parent)
        if (is_unshown_fallback(node)) return false;
    return true;
}

std::vector<xmlNode*> shown_paragraphs(xmlNode* root)
{
    std::vector<xmlNode*> paragraphs;
    if (is_w(root, "p")) paragraphs.push_back(root);
    walk_below(root, [&](xmlNode* node) {
        if (is_unshown_fallback(node)) return false;
        if (is_w(node, "p")) paragraphs.push_back(node);
        return true;
    });
    return paragraphs;
}

} // namespace vorlin::docx
