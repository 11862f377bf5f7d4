#pragma once

// What the emphasis adds to an OpenDocument part, always written the same
// way so that taking it out again can find it byte for byte: a text span
// around each word's prefix, one automatic text style that the spans name,
// and the automatic styles element where the part had none.

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace vorlin::odt {

inline constexpr std::string_view OFFICE = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
inline constexpr std::string_view TEXT = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
inline constexpr std::string_view STYLE = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
inline constexpr std::string_view FO = "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0";
inline constexpr std::string_view DRAW = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0";

// Namespace URI to prefix, as the part's root element declares them.
using Prefixes = std::map<std::string, std::string>;

// How our style went into a part: not at all, among its automatic styles,
// into an empty <office:automatic-styles/> that we opened, or in an
// automatic styles element that we made.
enum class Placement { None, Inside, Opened, Made };

struct SpanTags {
    std::string open, close;
};

// Our span inside a paragraph whose element has the prefix `prefix`.
SpanTags span_tags(std::string_view prefix, std::string_view style);

// Our style element, with the part's own prefixes where its root declares
// them (and declarations of our own where it does not).
std::string style_element(const Prefixes& prefixes, std::string_view style);

// The prefix of the office namespace, with `declarations` of our own
// appended where the root declares none.
std::string office_prefix(const Prefixes& prefixes, std::string& declarations);

// A name for our style that none of `taken` is: "vorlin_negrita", or the
// same with "_2", "_3", … after it.
std::string free_style_name(const std::set<std::string>& taken);

// Whether `name` is one that free_style_name gives.
bool is_our_style_name(std::string_view name);

} // namespace vorlin::odt
