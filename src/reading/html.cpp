#include "reading/html.h"

#include "word/docx.h"
#include "archive/xml.h"
#include "archive/zip.h"
#include "core/utf8.h"
#include "core/emphasis.h"

#include <locale>
#include <sstream>


namespace vorlin::html {
namespace {

constexpr std::string_view FRAME =
    "<!doctype html>\n"
    "<html lang=\"es\"><head><meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
    "<title>Documento \xC2\xB7 Vorlin Reader</title>\n"
    "<style>body{font:18px/1.75 system-ui,sans-serif;max-width:850px;margin:48px auto;\n"
    "padding:0 24px;color:#1e293b;background:#fff}p,td{white-space:pre-wrap}\n"
    "table{border-collapse:collapse;width:100%}td{border:1px solid #94a3b8;padding:10px}"
    "hr.page{border:0;border-top:1px dashed #94a3b8;margin:2em 0}\n"
    ".note{color:#64748b;font-size:.85em}strong{font-weight:750}\n"
    "@media(prefers-color-scheme:dark){body{background:#131c29;color:#e2e8f0}}</style>\n"
    "</head><body>";

// The frame's own text size and line height (in its body rule), and its text
// colour, near black: above 7:1 on every page colour of a reading style.
constexpr double BODY_PX = 18;
constexpr double BODY_LINE = 1.75;
constexpr std::string_view TEXT_COLOUR = "#1e293b";

constexpr std::string_view IMAGE_NOTE = "<span class=\"note\">[Imagen u objeto: consultar el DOCX]</span>";

std::string escaped(const std::string& utf8)
{
    // libxml2 hands out valid UTF-8 only.
    return html_escape(decode_utf8(utf8).value_or(U""));
}

std::string children_of(const xmlNode* node)
{
    std::string out;
    for (const xmlNode* child = node->children; child; child = child->next) out += render(child);
    return out;
}

std::string wrap(const std::string& tag, const std::string& content)
{
    return "<" + tag + ">" + content + "</" + tag + ">";
}

// Where a page break falls inside a paragraph's content: a character no XML
// text can hold, so that it never stands for text. The paragraph is cut
// there (see paragraph()).
constexpr char PAGE_BREAK = '\x01';

std::vector<std::string> split_at_breaks(const std::string& content)
{
    std::vector<std::string> pieces(1);
    for (const char c : content) {
        if (c == PAGE_BREAK)
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    return pieces;
}

std::string run(const xmlNode* node)
{
    const std::string content = children_of(node);
    const xmlNode* properties = first_w_child(node, "rPr");
    if (!properties) return content;
    // Each side of a page break is marked on its own, so that the cut
    // leaves every tag closed.
    const std::vector<std::string> pieces = split_at_breaks(content);
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += PAGE_BREAK;
        std::string piece = pieces[i];
        if (piece.empty() && pieces.size() > 1) continue;
        for (const auto& [name, tag] : {std::pair{"b", "strong"}, std::pair{"i", "em"}, std::pair{"u", "u"}}) {
            const xmlNode* property = first_w_child(properties, name);
            if (property && !is_off(property)) piece = wrap(tag, piece);
        }
        out += piece;
    }
    return out;
}

std::string paragraph(const xmlNode* node)
{
    const xmlNode* properties = first_w_child(node, "pPr");
    const int level = heading_level(node);
    const std::string tag = level ? "h" + std::to_string(level) : "p";

    std::string content = children_of(node);
    if (properties && first_w_child(properties, "numPr")) content = "\xE2\x80\xA2 " + content;
    // A page break ends one page's part of the paragraph and starts the
    // next page's, with a rule between them.
    const std::vector<std::string> pieces = split_at_breaks(content);
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += "<hr class=\"page\">\n";
        if (!pieces[i].empty())
            out += wrap(tag, pieces[i]) + "\n";
        else if (pieces.size() == 1)
            out += wrap(tag, "<br>") + "\n";
    }
    return out;
}

} // namespace

int heading_level(const xmlNode* p)
{
    const xmlNode* properties = first_w_child(p, "pPr");
    const xmlNode* pstyle = properties ? first_w_child(properties, "pStyle") : nullptr;
    std::string style = pstyle ? w_attribute(pstyle, "val").value_or("") : "";
    for (char& c : style) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (style.rfind("heading", 0) == 0) style.erase(0, 7);
    return style.size() == 1 && style[0] >= '1' && style[0] <= '6' ? style[0] - '0' : 0;
}

bool is_off(const xmlNode* property)
{
    const auto value = w_attribute(property, "val");
    return value && (*value == "0" || *value == "false" || *value == "off" || *value == "none");
}

std::string render(const xmlNode* node)
{
    if (!is_element(node)) return {};
    if (is_w(node, "t") || is_w(node, "sym")) return escaped(encode_utf8(docx::symbol_text(node)));
    if (docx::is_page_break(node)) return std::string(1, PAGE_BREAK);
    if (is_w(node, "br") || is_w(node, "cr")) return "<br>";
    if (is_w(node, "tab")) return "\t";
    if (is_w(node, "drawing") || is_w(node, "pict") || is_w(node, "object")) return std::string(IMAGE_NOTE);
    if (is_w(node, "del") || is_w(node, "instrText") || docx::is_unshown_fallback(node)) return {};
    if (is_properties(node)) return {};
    if (is_w(node, "r")) return run(node);
    if (is_w(node, "p")) return paragraph(node);
    if (is_w(node, "tbl")) return wrap("table", children_of(node));
    if (is_w(node, "tr")) return wrap("tr", children_of(node));
    if (is_w(node, "tc")) return wrap("td", children_of(node));
    return children_of(node);
}

std::string render_docx(const std::filesystem::path& source, const ReadingStyle& look)
{
    const ZipReader archive(source);
    const XmlTree tree = docx::read_document(archive);
    return html_document(render(tree.root), look);
}

std::string look_style(const ReadingStyle& look)
{
    if (look == ReadingStyle{}) return {};
    std::ostringstream css;
    css.imbue(std::locale::classic());
    css << "<style>";
    if (look.size != TextSize::Normal) css << "body{font-size:" << BODY_PX * size_factor(look.size) << "px}";
    if (look.background != Background::White) {
        // The chosen page whatever the reader's theme.
        const std::string page = "body{background:" + css_colour(page_colour(look.background)) + ";color:" +
                                 std::string(TEXT_COLOUR) + "}";
        css << page << "@media(prefers-color-scheme:dark){" << page << "}";
    }
    if (const SpacingValues spacing = spacing_values(look.spacing); spacing.letter > 0) {
        css << "p,h1,h2,h3,h4,h5,h6,td{letter-spacing:" << spacing.letter << "em;word-spacing:" << spacing.word
            << "em";
        if (spacing.line > BODY_LINE) css << ";line-height:" << spacing.line;
        css << "}p{margin:0 0 " << spacing.paragraph << "em}";
    }
    css << "</style>\n";
    return css.str();
}

std::string html_document(std::string_view body, const ReadingStyle& look)
{
    std::string page(FRAME);
    if (const std::string extra = look_style(look); !extra.empty()) {
        // Inside the head, after the frame's own style, which it overrides.
        const std::size_t head_end = page.rfind("</head>");
        page.insert(head_end, extra);
    }
    page += body;
    page += "</body></html>";
    return page;
}

} // namespace vorlin::html
