#include "epub/markup.h"

#include "core/errors.h"

#include <algorithm>
#include <array>

namespace vorlin::epub {
namespace {

bool is_name_end(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '>' || c == '/'; }

// The one table of what elements are to the reading of text. Anything not
// listed holds paragraphs.
struct Kind {
    std::string_view local;
    ElementKind kind;
};
constexpr std::array KINDS = {
    // Not read: no text a reader sees on the page. The head holds metadata;
    // scripts and templates are programs and inert markup, style sheets
    // rules; an SVG picture places its text by coordinates, with no reading
    // order; ruby annotations say how the base text is read and would repeat
    // its word; a menu's options show one at a time, when it is opened;
    // MathML's annotations are other encodings of a formula (its TeX
    // source), never shown.
    Kind{"head", ElementKind::Skipped}, Kind{"script", ElementKind::Skipped}, Kind{"style", ElementKind::Skipped},
    Kind{"template", ElementKind::Skipped}, Kind{"svg", ElementKind::Skipped}, Kind{"rt", ElementKind::Skipped},
    Kind{"rp", ElementKind::Skipped}, Kind{"option", ElementKind::Skipped}, Kind{"annotation", ElementKind::Skipped},
    Kind{"annotation-xml", ElementKind::Skipped},
    // Read but never emphasised: text a reader sees whose letters are no
    // prose (code, keyboard input, program output, formulas), and text in
    // elements the format's schema lets hold text only, where no element of
    // ours may go (a time, a text field's content).
    Kind{"pre", ElementKind::PlainBlock}, Kind{"code", ElementKind::Plain}, Kind{"kbd", ElementKind::Plain},
    Kind{"samp", ElementKind::Plain}, Kind{"math", ElementKind::Plain}, Kind{"time", ElementKind::Plain},
    Kind{"textarea", ElementKind::Plain},
    // Phrasing: a word may run through them.
    Kind{"a", ElementKind::Inline}, Kind{"abbr", ElementKind::Inline}, Kind{"acronym", ElementKind::Inline},
    Kind{"b", ElementKind::Inline}, Kind{"bdi", ElementKind::Inline}, Kind{"bdo", ElementKind::Inline},
    Kind{"big", ElementKind::Inline}, Kind{"cite", ElementKind::Inline}, Kind{"data", ElementKind::Inline},
    Kind{"del", ElementKind::Inline}, Kind{"dfn", ElementKind::Inline}, Kind{"em", ElementKind::Inline},
    Kind{"font", ElementKind::Inline}, Kind{"i", ElementKind::Inline}, Kind{"ins", ElementKind::Inline},
    Kind{"label", ElementKind::Inline}, Kind{"mark", ElementKind::Inline}, Kind{"nobr", ElementKind::Inline},
    Kind{"q", ElementKind::Inline}, Kind{"rb", ElementKind::Inline}, Kind{"ruby", ElementKind::Inline},
    Kind{"s", ElementKind::Inline}, Kind{"small", ElementKind::Inline}, Kind{"span", ElementKind::Inline},
    Kind{"strike", ElementKind::Inline}, Kind{"strong", ElementKind::Inline}, Kind{"sub", ElementKind::Inline},
    Kind{"sup", ElementKind::Inline}, Kind{"tt", ElementKind::Inline},
    Kind{"u", ElementKind::Inline}, Kind{"var", ElementKind::Inline}, Kind{"wbr", ElementKind::Inline},
    // Between words.
    Kind{"br", ElementKind::Separator}, Kind{"img", ElementKind::Separator}, Kind{"input", ElementKind::Separator},
    Kind{"embed", ElementKind::Separator}, Kind{"object", ElementKind::Separator},
    Kind{"iframe", ElementKind::Separator}, Kind{"video", ElementKind::Separator},
    Kind{"audio", ElementKind::Separator}, Kind{"canvas", ElementKind::Separator},
    Kind{"picture", ElementKind::Separator}, Kind{"meter", ElementKind::Separator},
    Kind{"progress", ElementKind::Separator}, Kind{"select", ElementKind::Separator},
    Kind{"button", ElementKind::Separator},
};

} // namespace

std::vector<Token> tokenize(std::string_view text, const char* with_dtd, const char* damaged)
{
    std::vector<Token> tokens;
    tokenize(text, with_dtd, damaged, [&](const Token& token) { tokens.push_back(token); });
    return tokens;
}

void tokenize(std::string_view text, const char* with_dtd, const char* damaged,
              const std::function<void(const Token&)>& each)
{
    const auto fail = [&]() { throw ConversionError(damaged); };
    bool first = true;
    const auto emit = [&](const Token& token) {
        first = false;
        each(token);
    };
    std::size_t at = 0;
    const auto until = [&](std::string_view end, std::size_t from) {
        const std::size_t found = text.find(end, from);
        if (found == std::string_view::npos) fail();
        return found + end.size();
    };
    while (at < text.size()) {
        if (text[at] != '<') {
            const std::size_t next = std::min(text.find('<', at), text.size());
            emit({TokenKind::Text, at, next});
            at = next;
            continue;
        }
        const std::string_view rest = text.substr(at);
        if (rest.starts_with("<!--")) {
            const std::size_t end = until("-->", at + 4);
            emit({TokenKind::Comment, at, end});
            at = end;
        } else if (rest.starts_with("<![CDATA[")) {
            const std::size_t end = until("]]>", at + 9);
            emit({TokenKind::CData, at, end});
            at = end;
        } else if (rest.starts_with("<?")) {
            const std::size_t end = until("?>", at + 2);
            const bool declaration = first && rest.starts_with("<?xml") && rest.size() > 5 && is_name_end(rest[5]);
            emit({declaration ? TokenKind::Declaration : TokenKind::Instruction, at, end});
            at = end;
        } else if (rest.starts_with("<!DOCTYPE") || rest.starts_with("<!doctype")) {
            // Quoted identifiers, then '>'; a '[' opens an internal subset.
            std::size_t i = at + 9;
            for (; i < text.size() && text[i] != '>'; ++i) {
                if (text[i] == '[') throw ConversionError(with_dtd);
                if (text[i] == '"' || text[i] == '\'') {
                    const std::size_t close = text.find(text[i], i + 1);
                    if (close == std::string_view::npos) fail();
                    i = close;
                }
            }
            if (i >= text.size()) fail();
            emit({TokenKind::Doctype, at, i + 1});
            at = i + 1;
        } else if (rest.starts_with("</")) {
            const std::size_t end = until(">", at + 2);
            emit({TokenKind::EndTag, at, end});
            at = end;
        } else if (rest.starts_with("<!")) {
            fail();
        } else {
            // A start tag: up to the '>' outside quoted attribute values.
            std::size_t i = at + 1;
            for (; i < text.size() && text[i] != '>'; ++i) {
                if (text[i] == '"' || text[i] == '\'') {
                    const std::size_t close = text.find(text[i], i + 1);
                    if (close == std::string_view::npos) fail();
                    i = close;
                }
            }
            if (i >= text.size()) fail();
            emit({TokenKind::StartTag, at, i + 1, text[i - 1] == '/'});
            at = i + 1;
        }
    }
}

std::string_view tag_name(std::string_view text, const Token& token)
{
    const std::size_t start = token.start + (token.kind == TokenKind::EndTag ? 2 : 1);
    std::size_t end = start;
    while (end < token.end && !is_name_end(text[end])) ++end;
    return text.substr(start, end - start);
}

ElementKind element_kind(std::string_view local)
{
    for (const Kind& kind : KINDS)
        if (kind.local == local) return kind.kind;
    return ElementKind::Block;
}

} // namespace vorlin::epub
