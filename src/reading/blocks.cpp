#include "reading/reading_pdf.h"
#include "reading/blocks.h"

#include "core/limits.h"

#include "reading/html.h"
#include "word/docx.h"
#include "archive/tree_walk.h"
#include "archive/xml.h"
#include "core/utf8.h"
#include "core/emphasis.h"

#include <unicode/uchar.h>

#include <cmath>
#include <cstring>

namespace vorlin::reading {
namespace {

constexpr Style STYLES[] = {
    {"Lectura", 11, 17, 0, 9, false, false},   {"Celda", 10, 15, 0, 5, false, false},
    {"Titulo1", 20, 27, 10, 9, true, true},    {"Titulo2", 18, 25, 10, 9, true, true},
    {"Titulo3", 16, 23, 10, 9, true, true},    {"Titulo4", 13, 19, 10, 9, true, true},
    {"Titulo5", 13, 19, 10, 9, true, true},    {"Titulo6", 13, 19, 10, 9, true, true},
};

constexpr char32_t NBSP = 0x00A0;
constexpr const char* IMAGE_NOTE = "[Imagen u objeto: consultar el DOCX]";

std::u32string u32(const std::string& utf8) { return decode_utf8(utf8).value_or(U""); }

// What one leaf of a paragraph's content adds to `out`; false for an element
// whose content is read in turn.
bool leaf_content(const xmlNode* node, std::vector<Piece>& out)
{
    if (!is_element(node)) return true;
    if (is_w(node, "t") || is_w(node, "sym")) {
        const std::u32string text = docx::symbol_text(node);
        if (!printable(text))
            throw ConversionError("El PDF de lectura no dispone de una fuente para algunos caracteres. Exporta a "
                                  "Word para conservar ese alfabeto o símbolo.");
        // Line feeds inside the text are forced breaks.
        std::size_t start = 0;
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (i < text.size() && text[i] != U'\n') continue;
            if (i > start) out.push_back({text.substr(start, i - start)});
            if (i < text.size()) out.push_back({U"", false, false, false, true});
            start = i + 1;
        }
        return true;
    }
    if (docx::is_page_break(node)) {
        out.push_back({U"", false, false, false, false, true});
        return true;
    }
    if (is_w(node, "br") || is_w(node, "cr")) {
        out.push_back({U"", false, false, false, true});
        return true;
    }
    if (is_w(node, "tab")) {
        out.push_back({std::u32string(4, NBSP)});
        return true;
    }
    if (is_w(node, "drawing") || is_w(node, "pict") || is_w(node, "object")) {
        out.push_back({u32(IMAGE_NOTE)});
        return true;
    }
    return is_w(node, "del") || is_w(node, "instrText") || is_properties(node) || docx::is_unshown_fallback(node);
}

// The pieces of `node` and of what it holds, in document order: each run's
// marks (bold, italic, underline) go to every piece inside it, however
// deeply, the marks of the runs around it added.
void inline_content(const xmlNode* node, std::vector<Piece>& out)
{
    struct Marks {
        bool bold = false, italic = false, underline = false;
    };
    std::vector<Marks> marks{Marks{}}; // those of each element entered, innermost last
    walk_tree(
        node,
        [&](const xmlNode* at) {
            const std::size_t first = out.size();
            if (leaf_content(at, out)) {
                const Marks& around = marks.back();
                for (std::size_t i = first; i < out.size(); ++i) {
                    out[i].bold = around.bold;
                    out[i].italic = around.italic;
                    out[i].underline = around.underline;
                }
                marks.push_back(around);
                return false;
            }
            Marks own = marks.back();
            if (const xmlNode* properties = is_w(at, "r") ? first_w_child(at, "rPr") : nullptr) {
                const auto on = [&](const char* name) {
                    const xmlNode* property = first_w_child(properties, name);
                    return property && !html::is_off(property);
                };
                own.bold = own.bold || on("b");
                own.italic = own.italic || on("i");
                own.underline = own.underline || on("u");
            }
            marks.push_back(own);
            return true;
        },
        [&](const xmlNode*) { marks.pop_back(); });
}

// Refuses, before any shaping, a paragraph holding a grapheme cluster longer
// than MAX_CLUSTER code points (one letter under a mass of combining marks).
void check_clusters(const std::vector<Piece>& content)
{
    std::u32string text;
    for (const Piece& piece : content) text += piece.line_break ? U"\n" : piece.text;
    std::size_t start = 0;
    for (const std::size_t end : GRAPHEMES.boundaries(text)) {
        if (end - start > MAX_CLUSTER)
            throw ConversionError("El texto tiene una letra con demasiados signos combinados para el PDF de lectura. "
                                  "Exporta a Word, HTML o texto.");
        start = end;
    }
}

// Cuts a paragraph at its page breaks: the part after each break starts a
// new page. In a table cell a page break is a line break.
std::vector<Paragraph> pages_of(Paragraph whole, bool in_table)
{
    std::vector<Paragraph> parts;
    Paragraph current{whole.style, {}, false};
    bool broken = false;
    for (Piece& piece : whole.content) {
        if (!piece.page_break) {
            current.content.push_back(std::move(piece));
            continue;
        }
        if (in_table) {
            current.content.push_back({U"", false, false, false, true});
            continue;
        }
        if (!current.content.empty()) parts.push_back(std::move(current));
        current = Paragraph{whole.style, {}, true};
        broken = true;
    }
    if (!current.content.empty() || !broken) parts.push_back(std::move(current));
    else parts.push_back(Paragraph{whole.style, {{std::u32string(1, NBSP)}}, true}); // a break at its end
    return parts;
}

Paragraph paragraph(const xmlNode* p, bool in_table, const CancelPredicate& cancel)
{
    check_cancel(cancel);
    Paragraph result;
    result.style = &style_named(in_table ? "Celda" : "Lectura");
    const xmlNode* properties = first_w_child(p, "pPr");
    if (const int level = html::heading_level(p)) result.style = &style_named("Titulo" + std::to_string(level));
    for (const xmlNode* child = p->children; child; child = child->next) inline_content(child, result.content);
    if (properties && first_w_child(properties, "numPr")) result.content.insert(result.content.begin(), {U"\u2022 "});
    const bool empty = std::all_of(result.content.begin(), result.content.end(),
                                   [](const Piece& piece) {
                                       return piece.text.empty() && !piece.line_break && !piece.page_break;
                                   });
    if (empty) result.content = {{std::u32string(1, NBSP)}};
    check_clusters(result.content);
    return result;
}

// Every w:p anywhere below `node`, in document order: a paragraph held by
// another (a text box anchored in it) follows the paragraph that holds it.
void paragraphs_below(const xmlNode* node, std::vector<Paragraph>& out, const CancelPredicate& cancel)
{
    walk_tree(node, [&](const xmlNode* at) {
        if (at == node) return true;
        if (docx::is_unshown_fallback(at)) return false;
        if (is_w(at, "p")) out.push_back(pages_of(paragraph(at, true, cancel), true).front());
        return is_element(at);
    });
}

Block table(const xmlNode* tbl, const CancelPredicate& cancel)
{
    Table result;
    for (const xmlNode* row = tbl->children; row; row = row->next) {
        if (!is_w(row, "tr")) continue;
        check_cancel(cancel);
        std::vector<std::vector<Paragraph>> cells;
        for (const xmlNode* cell = row->children; cell; cell = cell->next) {
            if (!is_w(cell, "tc")) continue;
            std::vector<Paragraph> content;
            paragraphs_below(cell, content, cancel);
            cells.push_back(std::move(content));
        }
        if (!cells.empty()) result.rows.push_back(std::move(cells));
    }
    if (result.rows.empty()) return Spacer{};
    for (const auto& row : result.rows) result.columns = std::max(result.columns, row.size());
    for (auto& row : result.rows) row.resize(result.columns);

    for (const xmlNode* row = tbl->children; row; row = row->next) {
        if (!is_w(row, "tr")) continue;
        const xmlNode* properties = first_w_child(row, "trPr");
        const xmlNode* header = properties ? first_w_child(properties, "tblHeader") : nullptr;
        if (header) {
            result.repeat_header = !html::is_off(header);
            break;
        }
    }
    return result;
}

// The blocks of the paragraphs and tables below `element`, however deeply
// other elements (content controls and the like) hold them.
void collect(const xmlNode* element, std::vector<Block>& out, const CancelPredicate& cancel)
{
    walk_tree(element, [&](const xmlNode* at) {
        if (at == element) return true;
        check_cancel(cancel);
        if (!is_element(at)) return false;
        if (is_w(at, "p"))
            for (Paragraph& part : pages_of(paragraph(at, false, cancel), false)) out.push_back(std::move(part));
        else if (is_w(at, "tbl"))
            out.push_back(table(at, cancel));
        else
            return !is_properties(at);
        return false;
    });
}

} // namespace

const Style& style_named(std::string_view name)
{
    for (const Style& style : STYLES)
        if (name == style.name) return style;
    return STYLES[0];
}

std::vector<Block> blocks(const xmlNode* body, const CancelPredicate& cancel)
{
    std::vector<Block> out;
    if (body) collect(body, out, cancel);
    return out;
}

std::string markup(const std::vector<Piece>& pieces, const Style& style)
{
    // Pango's letter spacing counts in 1024ths of a point (the layout is
    // at 72 dpi) and also widens spaces, as CSS's does; a space takes the
    // word spacing on top.
    const int letter = static_cast<int>(std::lround(style.letter * 1024));
    const std::string space = style.word > 0 ? "<span letter_spacing=\"" +
                                                   std::to_string(std::lround((style.letter + style.word) * 1024)) +
                                                   "\"> </span>"
                                             : std::string(" ");
    std::string out;
    bool space_pending = false;
    bool line_start = true;
    for (const Piece& piece : pieces) {
        if (piece.line_break) {
            out += '\n';
            space_pending = false;
            line_start = true;
            continue;
        }
        std::string text;
        for (char32_t c : piece.text) {
            const bool collapsible = c != NBSP && u_isUWhiteSpace(static_cast<UChar32>(c));
            if (collapsible) {
                space_pending = !line_start;
                continue;
            }
            if (space_pending) text += space;
            space_pending = false;
            line_start = false;
            append_html_escaped(text, std::u32string_view(&c, 1));
        }
        if (text.empty()) continue;
        if (piece.underline) text = "<u>" + text + "</u>";
        if (piece.italic) text = "<i>" + text + "</i>";
        if (piece.bold) text = "<b>" + text + "</b>";
        out += text;
    }
    if (letter > 0) out = "<span letter_spacing=\"" + std::to_string(letter) + "\">" + out + "</span>";
    return out;
}

} // namespace vorlin::reading
