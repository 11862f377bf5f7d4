#include "reading/html.h"

#include "word/docx.h"
#include "archive/tree_walk.h"
#include "archive/xml.h"
#include "archive/zip.h"
#include "core/utf8.h"
#include "core/emphasis.h"

#include <algorithm>
#include <locale>
#include <optional>
#include <sstream>
#include <vector>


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

// Where a page break falls inside a paragraph, the paragraph is cut: the
// part before it and the part after it are paragraphs of their own, with a
// rule between them. Outside any paragraph it stays as this character, which
// no XML text can hold.
constexpr char PAGE_BREAK = '\x01';

// The markup of a tree in one pass in document order, without recursion (a
// part may nest elements deeper than any call stack holds). A run with marks
// and a paragraph are written around each stretch of their content between
// page breaks; their start tags wait until the stretch has content, so that
// an empty stretch beside a break is left out. A page break cuts every run
// up to the nearest paragraph around it, and that paragraph.
class Renderer {
public:
    std::string render(const xmlNode* root)
    {
        walk_tree(root, [this](const xmlNode* node) { return enter(node); },
                  [this](const xmlNode* node) { leave(node); });
        return std::move(out_);
    }

private:
    enum class Kind { Plain, Marked, Paragraph };

    struct Frame {
        const xmlNode* node;
        Kind kind = Kind::Plain;
        std::string open, close; // around each stretch (Marked, Paragraph), or after the content (Plain)
        bool is_open = false;     // the start tag of the stretch at hand is written
        bool broken = false;      // a page break fell inside
    };

    // The markup of a node written whole, or nothing for an element whose
    // content is written in turn.
    static std::optional<std::string> leaf(const xmlNode* node)
    {
        if (!is_element(node)) return std::string();
        if (is_w(node, "t") || is_w(node, "sym")) return escaped(encode_utf8(docx::symbol_text(node)));
        if (is_w(node, "br") || is_w(node, "cr")) return "<br>";
        if (is_w(node, "tab")) return "\t";
        if (is_w(node, "drawing") || is_w(node, "pict") || is_w(node, "object")) return std::string(IMAGE_NOTE);
        if (is_w(node, "del") || is_w(node, "instrText") || docx::is_unshown_fallback(node)) return std::string();
        if (is_properties(node)) return std::string();
        return std::nullopt;
    }

    // False for a node whose content is not written, or that has none.
    bool enter(const xmlNode* node)
    {
        if (docx::is_page_break(node)) {
            page_break();
            return false;
        }
        if (const std::optional<std::string> markup = leaf(node)) {
            content(*markup);
            return false;
        }
        if (is_w(node, "r")) {
            Frame frame{node, Kind::Plain, {}, {}};
            if (const xmlNode* properties = first_w_child(node, "rPr"))
                for (const auto& [name, tag] : {std::pair{"b", "strong"}, std::pair{"i", "em"}, std::pair{"u", "u"}}) {
                    const xmlNode* property = first_w_child(properties, name);
                    if (!property || is_off(property)) continue;
                    frame.open = "<" + std::string(tag) + ">" + frame.open;
                    frame.close += "</" + std::string(tag) + ">";
                }
            if (!frame.open.empty()) frame.kind = Kind::Marked;
            frames_.push_back(std::move(frame));
            return true;
        }
        if (is_w(node, "p")) {
            const int level = heading_level(node);
            const std::string tag = level ? "h" + std::to_string(level) : "p";
            frames_.push_back({node, Kind::Paragraph, "<" + tag + ">", "</" + tag + ">\n"});
            const xmlNode* properties = first_w_child(node, "pPr");
            if (properties && first_w_child(properties, "numPr")) content("\xE2\x80\xA2 ");
            return true;
        }
        for (const auto& [name, tag] : {std::pair{"tbl", "table"}, std::pair{"tr", "tr"}, std::pair{"tc", "td"}})
            if (is_w(node, name)) {
                content("<" + std::string(tag) + ">");
                frames_.push_back({node, Kind::Plain, {}, "</" + std::string(tag) + ">"});
                return true;
            }
        frames_.push_back({node, Kind::Plain, {}, {}});
        return true;
    }

    void leave(const xmlNode* node)
    {
        if (frames_.empty() || frames_.back().node != node) return;
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        opened_ = std::min(opened_, frames_.size());
        if (frame.is_open)
            out_ += frame.close;
        else if (frame.kind == Kind::Plain)
            content(frame.close);
        else if (!frame.broken) // nothing in it at all: one empty stretch
            content(frame.kind == Kind::Paragraph ? frame.open + "<br>" + frame.close : frame.open + frame.close);
    }

    // Text or markup inside every frame open now: the start tags still
    // waiting are written first.
    void content(std::string_view text)
    {
        if (text.empty()) return;
        open_below(frames_.size());
        out_ += text;
    }

    void open_below(std::size_t end)
    {
        for (; opened_ < end; ++opened_) {
            Frame& frame = frames_[opened_];
            if (frame.kind == Kind::Plain || frame.is_open) continue;
            out_ += frame.open;
            frame.is_open = true;
        }
    }

    void page_break()
    {
        std::size_t cut = frames_.size(); // the nearest paragraph, or 0 when there is none
        while (cut > 0 && frames_[cut - 1].kind != Kind::Paragraph) --cut;
        const bool in_paragraph = cut > 0;
        if (in_paragraph) --cut;
        for (std::size_t i = frames_.size(); i > cut; --i) {
            Frame& frame = frames_[i - 1];
            if (frame.kind == Kind::Plain) continue;
            if (frame.is_open) out_ += frame.close;
            frame.is_open = false;
            frame.broken = true;
        }
        opened_ = std::min(opened_, cut);
        if (!in_paragraph) {
            out_ += PAGE_BREAK;
            return;
        }
        open_below(cut);
        out_ += "<hr class=\"page\">\n";
    }

    std::string out_;
    std::vector<Frame> frames_; // the elements entered whose content is written, innermost last
    std::size_t opened_ = 0;    // the frames below this one have their start tags written
};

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

std::string render(const xmlNode* node) { return Renderer().render(node); }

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
