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
    // Never read: what is not prose, and what a reader does not show as text.
    Kind{"head", ElementKind::Skipped}, Kind{"script", ElementKind::Skipped}, Kind{"style", ElementKind::Skipped},
    Kind{"pre", ElementKind::Skipped}, Kind{"code", ElementKind::Skipped}, Kind{"kbd", ElementKind::Skipped},
    Kind{"samp", ElementKind::Skipped}, Kind{"math", ElementKind::Skipped}, Kind{"svg", ElementKind::Skipped},
    Kind{"rt", ElementKind::Skipped}, Kind{"rp", ElementKind::Skipped}, Kind{"textarea", ElementKind::Skipped},
    Kind{"option", ElementKind::Skipped}, Kind{"template", ElementKind::Skipped},
    // Text only, in the format's schema: no element may go in.
    Kind{"time", ElementKind::Skipped},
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
    const auto fail = [&]() { throw ConversionError(damaged); };
    std::vector<Token> tokens;
    std::size_t at = 0;
    const auto until = [&](std::string_view end, std::size_t from) {
        const std::size_t found = text.find(end, from);
        if (found == std::string_view::npos) fail();
        return found + end.size();
    };
    while (at < text.size()) {
        if (text[at] != '<') {
            const std::size_t next = std::min(text.find('<', at), text.size());
            tokens.push_back({TokenKind::Text, at, next});
            at = next;
            continue;
        }
        const std::string_view rest = text.substr(at);
        if (rest.starts_with("<!--")) {
            const std::size_t end = until("-->", at + 4);
            tokens.push_back({TokenKind::Comment, at, end});
            at = end;
        } else if (rest.starts_with("<![CDATA[")) {
            const std::size_t end = until("]]>", at + 9);
            tokens.push_back({TokenKind::CData, at, end});
            at = end;
        } else if (rest.starts_with("<?")) {
            const std::size_t end = until("?>", at + 2);
            const bool declaration = tokens.empty() && rest.starts_with("<?xml") && rest.size() > 5 && is_name_end(rest[5]);
            tokens.push_back({declaration ? TokenKind::Declaration : TokenKind::Instruction, at, end});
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
            tokens.push_back({TokenKind::Doctype, at, i + 1});
            at = i + 1;
        } else if (rest.starts_with("</")) {
            const std::size_t end = until(">", at + 2);
            tokens.push_back({TokenKind::EndTag, at, end});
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
            tokens.push_back({TokenKind::StartTag, at, i + 1, text[i - 1] == '/'});
            at = i + 1;
        }
    }
    return tokens;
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
