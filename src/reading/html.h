#pragma once

// The HTML reading page made from a prepared Word file: simplified layout,
// no scripts, no remote resources, no images.

#include "core/reading_style.h"

#include <filesystem>
#include <string>
#include <string_view>

#include <libxml/tree.h>

namespace vorlin::html {

// `w:val` values that switch an on/off property off; a missing value is on.
bool is_off(const xmlNode* property);

// The heading level (1 to 6) that the paragraph's style name gives
// ("Heading2", "heading6", "3"), or 0 for an ordinary paragraph.
int heading_level(const xmlNode* p);

// The rendered markup of one node of a WordprocessingML tree.
std::string render(const xmlNode* node);

// The page of the prepared Word file at `source`, in the reading style
// `look`.
std::string render_docx(const std::filesystem::path& source, const ReadingStyle& look = {});

// The extra style rules of `look`: nothing for the default style, else one
// <style> element that sets the text size, the page colour (in both light
// and dark themes) and the spacing.
std::string look_style(const ReadingStyle& look);

// The fixed ten-line frame (with `look`'s rules at the end of its head),
// then `body`, then "</body></html>".
std::string html_document(std::string_view body, const ReadingStyle& look = {});

} // namespace vorlin::html
