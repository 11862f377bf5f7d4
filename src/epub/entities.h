#pragma once

// Character references of XHTML content documents. The named ones of HTML
// (&nbsp;, &mdash;, …) are defined only by a DTD that is never loaded: they
// are resolved from the built-in table of HTML entities instead.

#include <string>
#include <string_view>

namespace vorlin::epub {

// `markup` with every named reference other than XML's five written as the
// number the HTML table gives it; names the table lacks stay as they are.
std::string numeric_references(std::string_view markup);
void append_numeric_references(std::string& out, std::string_view markup);

// The character a well-formed reference ("&amp;", "&#233;", "&#xE9;",
// "&eacute;") stands for; U+FFFD for a name the table lacks.
char32_t reference_value(std::string_view reference);

} // namespace vorlin::epub
