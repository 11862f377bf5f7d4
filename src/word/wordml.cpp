#include "word/wordml.h"

#include <memory>

namespace vorlin {
namespace {

struct XmlCharFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
};

} // namespace

bool is_w(const xmlNode* node, std::string_view local)
{
    return is_element(node) && node->ns && node->ns->href &&
           reinterpret_cast<const char*>(node->name) == local &&
           reinterpret_cast<const char*>(node->ns->href) == W;
}

xmlNode* first_w_child(const xmlNode* parent, std::string_view local)
{
    for (xmlNode* child = parent->children; child; child = child->next)
        if (is_w(child, local)) return child;
    return nullptr;
}

bool is_properties(const xmlNode* node)
{
    const std::string_view name(reinterpret_cast<const char*>(node->name));
    return name.size() >= 2 && name.substr(name.size() - 2) == "Pr";
}

std::optional<std::string> w_attribute(const xmlNode* node, const char* name)
{
    static const std::string ns(W);
    std::unique_ptr<xmlChar, XmlCharFree> value(xmlGetNsProp(const_cast<xmlNode*>(node),
                                                             reinterpret_cast<const xmlChar*>(name),
                                                             reinterpret_cast<const xmlChar*>(ns.c_str())));
    if (!value) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(value.get()));
}

} // namespace vorlin
