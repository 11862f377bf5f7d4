#pragma once

// WordprocessingML names: the main namespace and the queries on elements
// and attributes in it.

#include "archive/xml.h"

#include <optional>
#include <string>
#include <string_view>

namespace vorlin {

// The WordprocessingML main namespace (transitional).
inline constexpr std::string_view W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// Markup compatibility: mc:AlternateContent, mc:Choice and mc:Fallback.
inline constexpr std::string_view MARKUP_COMPATIBILITY = "http://schemas.openxmlformats.org/markup-compatibility/2006";

// True when `node` is an element named `local` in the WordprocessingML namespace.
bool is_w(const xmlNode* node, std::string_view local);

// The first direct child of `parent` that is the element w:`local`, or null.
xmlNode* first_w_child(const xmlNode* parent, std::string_view local);

// True for property elements of any namespace (w:rPr, w:pPr, w:sectPr, ...):
// their local name ends in "Pr".
bool is_properties(const xmlNode* node);

// The value of an attribute in the WordprocessingML namespace (w:name).
std::optional<std::string> w_attribute(const xmlNode* node, const char* name);

} // namespace vorlin
