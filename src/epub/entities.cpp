/*
 * Rewrites named character references as decimal ones throughout a stretch of markup, and turns a
 * single reference into its code point. Both paths look names up in libxml2's HTML table but treat
 * XML's own five apart, through XML_NAMED. They differ on an unknown name: the rewriting leaves it
 * as written, the single lookup gives U+FFFD.
 */
#include "epub/entities.h"

#include <libxml/HTMLparser.h>

#include <array>
#include <charconv>

namespace vorlin::epub {
namespace {

constexpr std::array<std::pair<std::string_view, char32_t>, 5> XML_NAMED = {
    {{"amp", U'&'}, {"lt", U'<'}, {"gt", U'>'}, {"quot", U'"'}, {"apos", U'\''}}};

// The HTML table's character for `name`, or 0.
char32_t html_entity(std::string_view name)
{
    if (name.empty() || name.size() > 32) return 0;
    // The lookup takes a zero-ended string, which a view into the markup is not.
    const std::string zero_ended(name);
    const htmlEntityDesc* entity = htmlEntityLookup(reinterpret_cast<const xmlChar*>(zero_ended.c_str()));
    return entity ? char32_t(entity->value) : 0;
}

bool is_xml_named(std::string_view name)
{
    for (const auto& [known, value] : XML_NAMED)
        if (known == name) return true;
    return false;
}

} // namespace

std::string numeric_references(std::string_view markup)
{
    std::string out;
    append_numeric_references(out, markup);
    return out;
}

void append_numeric_references(std::string& out, std::string_view markup)
{
    std::size_t copied = 0;
    for (std::size_t at = markup.find('&'); at != std::string_view::npos; at = markup.find('&', at + 1)) {
        const std::size_t semicolon = markup.find(';', at);
        // With no semicolon left, no later reference can end either.
        if (semicolon == std::string_view::npos) break;
        const std::string_view name = markup.substr(at + 1, semicolon - at - 1);
        if (name.empty() || name[0] == '#' || is_xml_named(name)) continue;
        const char32_t value = html_entity(name);
        if (value == 0) continue;
        // Unchanged text is copied only when a replacement follows: in "a&nbsp;b" this appends
        // "a", then "&#160;", and `copied` moves to 7, leaving "b" for the final append.
        out.append(markup.substr(copied, at - copied));
        out += "&#" + std::to_string(std::uint32_t(value)) + ";";
        copied = semicolon + 1;
    }
    out.append(markup.substr(copied));
}

char32_t reference_value(std::string_view reference)
{
    // Needs both the leading '&' and the closing ';'.
    const std::string_view name = reference.substr(1, reference.size() - 2);
    if (name.starts_with('#')) {
        const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
        const std::string_view digits = name.substr(hex ? 2 : 1);
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
        // The digits must be used up to the last: "&#xE9;" gives 233, while "&#12a;", "&#;" and
        // values past 0x10FFFF give U+FFFD.
        return error == std::errc() && end == digits.data() + digits.size() && value <= 0x10FFFF ? char32_t(value)
                                                                                                : U'\uFFFD';
    }
    for (const auto& [known, value] : XML_NAMED)
        if (known == name) return value;
    const char32_t value = html_entity(name);
    return value ? value : U'\uFFFD';
}

} // namespace vorlin::epub
