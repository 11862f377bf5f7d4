#include "odt/ours.h"

#include <algorithm>
#include <cctype>

namespace vorlin::odt {
namespace {

constexpr std::string_view BASE = "vorlin_negrita";

std::string prefixed(const Prefixes& prefixes, std::string_view uri, std::string_view fallback,
                     std::string& declarations)
{
    // A prefix the parser let through from a broken declaration
    // ("xmlns:style:=…") names no namespace in what we write: ours is
    // declared instead.
    const auto found = prefixes.find(std::string(uri));
    if (found != prefixes.end() && !found->second.empty() && found->second.find(':') == std::string::npos)
        return found->second;
    declarations += " xmlns:" + std::string(fallback) + "=\"" + std::string(uri) + "\"";
    return std::string(fallback);
}

} // namespace

SpanTags span_tags(std::string_view prefix, std::string_view style)
{
    // A paragraph in the default namespace still needs a prefixed
    // attribute: an attribute without prefix is in no namespace.
    if (prefix.empty())
        return {"<text:span xmlns:text=\"" + std::string(TEXT) + "\" text:style-name=\"" + std::string(style) + "\">",
                "</text:span>"};
    const std::string p(prefix);
    return {"<" + p + ":span " + p + ":style-name=\"" + std::string(style) + "\">", "</" + p + ":span>"};
}

std::string style_element(const Prefixes& prefixes, std::string_view style)
{
    std::string declarations;
    const std::string s = prefixed(prefixes, STYLE, "style", declarations);
    const std::string fo = prefixed(prefixes, FO, "fo", declarations);
    return "<" + s + ":style" + declarations + " " + s + ":name=\"" + std::string(style) + "\" " + s +
           ":family=\"text\"><" + s + ":text-properties " + fo + ":font-weight=\"bold\" " + s +
           ":font-weight-asian=\"bold\" " + s + ":font-weight-complex=\"bold\"/></" + s + ":style>";
}

std::string office_prefix(const Prefixes& prefixes, std::string& declarations)
{
    return prefixed(prefixes, OFFICE, "office", declarations);
}

std::string free_style_name(const std::set<std::string>& taken)
{
    std::string name(BASE);
    for (int n = 2; taken.contains(name); ++n) name = std::string(BASE) + "_" + std::to_string(n);
    return name;
}

bool is_our_style_name(std::string_view name)
{
    if (name == BASE) return true;
    if (!name.starts_with(BASE) || name.size() < BASE.size() + 2 || name[BASE.size()] != '_') return false;
    const std::string_view number = name.substr(BASE.size() + 1);
    return number.size() <= 6 && number[0] != '0' &&
           std::all_of(number.begin(), number.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

} // namespace vorlin::odt
