#pragma once

// The reading document's model, shared by its builder and its layout.

#include "core/errors.h"

#include <libxml/tree.h>

#include <string>
#include <variant>
#include <vector>

typedef struct _PangoFontMap PangoFontMap;

namespace vorlin::reading {

PangoFontMap* font_map();

// Every character of `text` is supported or white space.
bool printable(std::u32string_view text);

struct Style {
    const char* name;
    double size;    // points
    double leading; // points from line to line
    double before;
    double after;
    bool bold;           // the heading faces are bold
    bool keep_with_next; // headings stay with the block that follows
    double letter = 0;   // points added after every character
    double word = 0;     // points added after every space, on top
};

const Style& style_named(std::string_view name);

// A run of text with its marks, a forced line break or a page break.
struct Piece {
    std::u32string text;
    bool bold = false, italic = false, underline = false;
    bool line_break = false;
    bool page_break = false;
};

struct Paragraph {
    const Style* style = nullptr;
    std::vector<Piece> content; // never holds a page break
    bool new_page = false;      // starts on a new page (what followed a page break)
};

struct Spacer {};

struct Table {
    // A cell is its paragraphs; an empty list is the blank 1 x 1 spacer.
    std::vector<std::vector<std::vector<Paragraph>>> rows;
    std::size_t columns = 0;
    bool repeat_header = false;
};

using Block = std::variant<Paragraph, Table, Spacer>;

// The blocks of a w:body, checking characters and cancellation as it goes.
std::vector<Block> blocks(const xmlNode* body, const CancelPredicate& cancel);

// Pango markup for the pieces: white space collapsed as in running text,
// forced breaks kept, text escaped; the letter and word spacing of `style`
// as spans around the text and each space.
std::string markup(const std::vector<Piece>& pieces, const Style& style);

} // namespace vorlin::reading
