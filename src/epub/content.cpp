#include "epub/content.h"

#include "core/limits.h"
#include "core/utf8.h"
#include "epub/entities.h"
#include "epub/markup.h"
#include "archive/xml.h"

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>

namespace vorlin::epub {
namespace {

constexpr const char* DAMAGED = "El EPUB está dañado o no es compatible.";
constexpr const char* WITH_DTD = "No se admiten documentos XML con DTD.";
constexpr const char* TOO_LARGE = "Un documento del libro superaría los 64 MB con el énfasis.";
// What each emphasised stretch adds: <b class="vorlin"> and </b>.
constexpr std::size_t MARK_BYTES = 22;

[[noreturn]] void damaged() { throw ConversionError(DAMAGED); }

// --- encodings --------------------------------------------------------------

enum class Encoding { Utf8, Utf16LE, Utf16BE };

// The document as UTF-8, whatever it was stored in, and how to store it back.
struct Source {
    Source() = default;
    Source(const Source&) = delete; // `utf8` may point into `owned`
    Source& operator=(const Source&) = delete;
    Encoding encoding = Encoding::Utf8;
    std::string_view bom;   // the byte-order mark it starts with, if any
    std::string owned;      // the UTF-8 text of a UTF-16 document
    std::string_view utf8;  // the text after the mark
};

// Fills `source` (in place: its text may point into itself).
void decode(std::string_view bytes, Source& source)
{
    const auto starts = [&](std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; };
    if (starts("\xEF\xBB\xBF")) {
        source.bom = bytes.substr(0, 3);
        source.utf8 = bytes.substr(3);
        return;
    }
    bool little = false;
    if (starts("\xFF\xFE")) {
        little = true;
        source.bom = bytes.substr(0, 2);
    } else if (starts("\xFE\xFF")) {
        source.bom = bytes.substr(0, 2);
    } else if (starts(std::string_view("<\0?\0", 4))) {
        little = true; // UTF-16 without a mark, as its declaration starts
    } else if (!starts(std::string_view("\0<\0?", 4))) {
        source.utf8 = bytes;
        return;
    }
    source.encoding = little ? Encoding::Utf16LE : Encoding::Utf16BE;
    const std::string_view units = bytes.substr(source.bom.size());
    if (units.size() % 2 != 0) damaged();
    source.owned.reserve(units.size());
    const auto unit = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(units[i]), b = static_cast<unsigned char>(units[i + 1]);
        return little ? char32_t(a | b << 8) : char32_t(a << 8 | b);
    };
    for (std::size_t i = 0; i < units.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xDC00 && c <= 0xDFFF) damaged();
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 2 >= units.size()) damaged();
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) damaged();
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        append_utf8(source.owned, c);
    }
    source.utf8 = source.owned;
    return;
}

// One code point of valid UTF-8 at `at`, and its length.
std::pair<char32_t, std::size_t> code_point(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (at + length > text.size()) damaged();
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t i = 1; i < length; ++i) c = c << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return {c, length};
}

// `utf8` stored as `source` was: its mark, then its encoding.
std::string encode(const Source& source, std::string&& utf8)
{
    if (source.encoding == Encoding::Utf8) {
        if (source.bom.empty()) return std::move(utf8);
        utf8.insert(0, source.bom);
        return std::move(utf8);
    }
    std::string out(source.bom);
    out.reserve(out.size() + utf8.size() * 2);
    const bool little = source.encoding == Encoding::Utf16LE;
    const auto put = [&](char32_t unit) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        out += little ? low : high;
        out += little ? high : low;
    };
    for (std::size_t at = 0; at < utf8.size();) {
        const auto [c, length] = code_point(utf8, at);
        if (c >= 0x10000) {
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
        at += length;
    }
    return out;
}


// --- well-formedness --------------------------------------------------------

class Ignore : public XmlEvents {
public:
    void start(xmlParserCtxt*, const XmlElement&) override {}
    void end(xmlParserCtxt*, const XmlElement&) override {}
};

// Checks the document with the hardened parser. What it cannot take as is
// is set aside in the copy it reads: the declaration (its encoding is the
// source's, the copy is UTF-8), a DOCTYPE without internal subset (nothing
// is ever loaded) and named references of HTML, written as the numbers the
// built-in table gives them.
void check_well_formed(std::string_view utf8, const std::vector<Token>& tokens, Encoding encoding,
                       const CancelPredicate& cancel)
{
    // Only UTF-8 and UTF-16 are read (what the format allows), and the
    // declaration must name the encoding the bytes are in.
    if (!tokens.empty() && tokens.front().kind == TokenKind::Declaration) {
        std::string declaration(utf8.substr(tokens.front().start, tokens.front().end - tokens.front().start));
        std::transform(declaration.begin(), declaration.end(), declaration.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
        if (const std::size_t at = declaration.find("encoding"); at != std::string::npos) {
            const std::size_t quote = declaration.find_first_of("\"'", at);
            const std::size_t close = quote == std::string::npos ? quote : declaration.find(declaration[quote], quote + 1);
            if (close == std::string::npos) damaged();
            const std::string name = declaration.substr(quote + 1, close - quote - 1);
            const bool utf16 = name == "utf-16" || name == "utf-16le" || name == "utf-16be";
            if (encoding == Encoding::Utf8 ? name != "utf-8" && name != "utf8" : !utf16) damaged();
        }
    }
    // Runs of tokens that need no change are copied at once.
    std::string copy;
    copy.reserve(utf8.size() + utf8.size() / 8);
    std::size_t copied = 0;
    for (const Token& token : tokens) {
        const std::string_view bytes = utf8.substr(token.start, token.end - token.start);
        const bool dropped = token.kind == TokenKind::Declaration || token.kind == TokenKind::Doctype;
        const bool referenced = (token.kind == TokenKind::Text || token.kind == TokenKind::StartTag ||
                                 token.kind == TokenKind::EndTag) &&
                                bytes.find('&') != std::string_view::npos;
        if (!dropped && !referenced) continue;
        copy.append(utf8.substr(copied, token.start - copied));
        if (referenced) append_numeric_references(copy, bytes);
        copied = token.end;
    }
    copy.append(utf8.substr(copied));
    try {
        Ignore events;
        scan_xml(copy, events, cancel, 2 * MAX_XML);
    } catch (const Cancelled&) {
        throw;
    } catch (const PackageDamage&) {
        damaged();
    } catch (const ConversionError&) {
        damaged(); // a limit or a declaration the second reading refuses
    }
}

// --- blocks ----------------------------------------------------------------

// Where a code point of a block's text lies in the document: the bytes of
// its character or reference. Separators (block ends, line breaks) lie
// nowhere.
struct Place {
    std::uint32_t start;
    std::uint32_t end;
};
constexpr std::uint32_t NOWHERE = UINT32_MAX;

// A paragraph longer than this is read in parts, cut at white space (which
// no word holds), so that a body without blocks needs no more memory than this.
constexpr std::size_t MAX_BLOCK = 1 << 16;

struct Open {
    std::string_view name; // qualified, as in the tag
    ElementKind kind;
};

// Whether a start tag makes another vocabulary the default namespace
// (xmlns="…" other than XHTML's): what it holds is no XHTML prose, and an
// unprefixed mark inserted there would fall into that vocabulary.
bool declares_foreign_default(std::string_view tag)
{
    constexpr std::string_view XHTML = "http://www.w3.org/1999/xhtml";
    for (std::size_t at = tag.find("xmlns"); at != std::string_view::npos; at = tag.find("xmlns", at + 5)) {
        if (at == 0 || !is_white_space(static_cast<char32_t>(tag[at - 1]))) continue;
        std::size_t i = at + 5;
        while (i < tag.size() && is_white_space(static_cast<char32_t>(tag[i]))) ++i;
        if (i >= tag.size() || tag[i] != '=') continue; // a prefixed declaration, or another name
        ++i;
        while (i < tag.size() && is_white_space(static_cast<char32_t>(tag[i]))) ++i;
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;
        const std::size_t close = tag.find(tag[i], i + 1);
        if (close == std::string_view::npos) continue;
        return tag.substr(i + 1, close - i - 1) != XHTML;
    }
    return false;
}

// Walks the body of a tokenised document and hands each block's text, with
// the places of its code points, to `flush`.
template <class Flush>
void walk_blocks(std::string_view utf8, const std::vector<Token>& tokens, Flush flush)
{
    std::vector<Open> open;
    int body = 0, skipped = 0;
    std::u32string text;
    std::vector<Place> places;
    int heading = 0;
    const auto end_block = [&] {
        if (!text.empty()) flush(text, places, heading);
        text.clear();
        places.clear();
    };
    const auto separate = [&] {
        if (!text.empty() && text.back() != U' ') {
            text += U' ';
            places.push_back({NOWHERE, NOWHERE});
        }
    };
    for (const Token& token : tokens) {
        if (token.kind == TokenKind::StartTag || token.kind == TokenKind::EndTag) {
            const std::string_view name = tag_name(utf8, token);
            const std::size_t colon = name.find(':');
            const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
            ElementKind kind = element_kind(local);
            if (token.kind == TokenKind::StartTag &&
                declares_foreign_default(utf8.substr(token.start, token.end - token.start)))
                kind = ElementKind::Skipped;
            // What is skipped stands between words, except ruby annotations,
            // which sit inside the word they annotate.
            const bool apart = kind == ElementKind::Separator ||
                               (kind == ElementKind::Skipped && local != "rt" && local != "rp");
            if (token.kind == TokenKind::StartTag) {
                const bool inside = body > 0 && skipped == 0;
                if (local == "body") ++body;
                if (kind == ElementKind::Skipped) ++skipped;
                if (inside && kind == ElementKind::Block) end_block();
                if (inside && apart) separate();
                if (inside && kind == ElementKind::Block && local.size() == 2 && local[0] == 'h' && local[1] >= '1' &&
                    local[1] <= '6')
                    heading = local[1] - '0';
                if (!token.empty_element) {
                    open.push_back({name, kind});
                } else {
                    if (local == "body") --body;
                    if (kind == ElementKind::Skipped) --skipped;
                    if (inside && kind == ElementKind::Block) {
                        end_block();
                        heading = 0;
                    }
                }
            } else {
                if (open.empty()) damaged();
                const Open closing = open.back();
                open.pop_back();
                if (closing.kind == ElementKind::Skipped) --skipped;
                const bool inside = body > 0 && skipped == 0;
                if (inside && closing.kind == ElementKind::Block) {
                    end_block();
                    heading = 0;
                }
                const std::size_t closing_colon = closing.name.find(':');
                const std::string_view closing_local =
                    closing_colon == std::string_view::npos ? closing.name : closing.name.substr(closing_colon + 1);
                if (inside && (closing.kind == ElementKind::Separator ||
                               (closing.kind == ElementKind::Skipped && closing_local != "rt" && closing_local != "rp")))
                    separate();
                if (local == "body") {
                    end_block();
                    --body;
                }
            }
            continue;
        }
        if (body == 0 || skipped > 0) continue;
        if (token.kind == TokenKind::CData) {
            separate();
            continue;
        }
        if (token.kind != TokenKind::Text) continue;
        // The text token: characters and references, each one code point.
        for (std::size_t at = token.start; at < token.end;) {
            char32_t c;
            std::size_t length;
            if (utf8[at] == '&') {
                const std::size_t semicolon = utf8.find(';', at);
                if (semicolon == std::string_view::npos || semicolon >= token.end) damaged();
                c = reference_value(utf8.substr(at, semicolon + 1 - at));
                length = semicolon + 1 - at;
            } else {
                std::tie(c, length) = code_point(utf8, at);
            }
            if (c != 0xAD) { // a soft hyphen is not part of the word it cuts
                if (text.size() >= MAX_BLOCK && is_white_space(c)) end_block();
                text += c;
                places.push_back({std::uint32_t(at), std::uint32_t(at + length)});
            }
            at += length;
        }
    }
    if (!open.empty()) damaged();
    end_block();
}

constexpr std::string_view XHTML_NAMESPACE = "http://www.w3.org/1999/xhtml";

// Where XHTML's namespace is bound within an element: whether it is the
// default one, and the prefix bound to it, if any.
struct Scope {
    enum class Default { Undeclared, Xhtml, Other } default_namespace = Default::Undeclared;
    std::string_view xhtml_prefix;

    // Takes in the namespace declarations of a start tag.
    void declare(std::string_view tag)
    {
        for (std::size_t at = tag.find("xmlns"); at != std::string_view::npos; at = tag.find("xmlns", at + 5)) {
            if (at == 0 || (tag[at - 1] != ' ' && tag[at - 1] != '\t' && tag[at - 1] != '\n' && tag[at - 1] != '\r'))
                continue;
            std::size_t i = at + 5;
            std::string_view prefix;
            if (i < tag.size() && tag[i] == ':') {
                const std::size_t equals = tag.find('=', i);
                if (equals == std::string_view::npos) return;
                prefix = tag.substr(i + 1, equals - i - 1);
                while (!prefix.empty() && (prefix.back() == ' ' || prefix.back() == '\t')) prefix.remove_suffix(1);
                i = equals;
            }
            const std::size_t quote = tag.find_first_of("\"'", i);
            if (quote == std::string_view::npos) return;
            const std::size_t close = tag.find(tag[quote], quote + 1);
            if (close == std::string_view::npos) return;
            const bool xhtml = tag.substr(quote + 1, close - quote - 1) == XHTML_NAMESPACE;
            if (prefix.empty())
                default_namespace = xhtml ? Default::Xhtml : Default::Other;
            else if (xhtml)
                xhtml_prefix = prefix;
            else if (prefix == xhtml_prefix)
                xhtml_prefix = {};
        }
    }
    // The prefix our tags take here: none where XHTML is the default (or no
    // namespace is declared at all), else the one bound to XHTML.
    std::string_view prefix() const
    {
        return default_namespace == Default::Xhtml || xhtml_prefix.empty() ? std::string_view() : xhtml_prefix;
    }
};

// A tag to insert at byte `at` (in the namespace prefix of the element it
// stands in, found as the document is written out).
struct Insertion {
    std::uint32_t at;
    bool opening;
};

// --- our marks ---------------------------------------------------------------

// Whether a start tag is one of ours: <b class="vorlin"> with any prefix.
bool is_mark(std::string_view tag)
{
    if (tag.size() < 3 || tag.front() != '<' || tag.back() != '>') return false;
    tag = tag.substr(1, tag.size() - 2);
    const std::size_t space = tag.find(' ');
    if (space == std::string_view::npos) return false;
    const std::string_view name = tag.substr(0, space);
    const std::size_t colon = name.find(':');
    return (colon == std::string_view::npos ? name : name.substr(colon + 1)) == "b" &&
           tag.substr(space) == " class=\"vorlin\"";
}

// The document without our marks: each of our start tags, the text it
// holds (never markup) and its end tag become that text. Nothing when there
// are none. Marks inside comments, CDATA or scripts are text, not ours.
std::optional<std::string> without_marks(std::string_view utf8)
{
    if (utf8.find("class=\"vorlin\"") == std::string_view::npos) return std::nullopt;
    const std::vector<Token> tokens = tokenize(utf8, WITH_DTD, DAMAGED);
    std::string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& open = tokens[i];
        if (open.kind != TokenKind::StartTag || open.empty_element ||
            !is_mark(utf8.substr(open.start, open.end - open.start)))
            continue;
        std::size_t j = i + 1;
        const bool text = j < tokens.size() && tokens[j].kind == TokenKind::Text;
        if (text) ++j;
        if (j >= tokens.size() || tokens[j].kind != TokenKind::EndTag ||
            tag_name(utf8, tokens[j]) != tag_name(utf8, open))
            continue;
        out.append(utf8.substr(copied, open.start - copied));
        if (text) out.append(utf8.substr(tokens[i + 1].start, tokens[i + 1].end - tokens[i + 1].start));
        copied = tokens[j].end;
        i = j;
    }
    if (copied == 0) return std::nullopt;
    out.append(utf8.substr(copied));
    return out;
}

// A content document ready to be read: decoded, our marks of an earlier
// conversion taken out, tokenised and checked well-formed. It stays where
// it is made: its views point into itself.
class Document {
public:
    Document(std::string_view bytes, const CancelPredicate& cancel)
    {
        if (bytes.size() > MAX_XML) damaged();
        decode(bytes, source);
        restored = without_marks(source.utf8);
        utf8 = restored ? std::string_view(*restored) : source.utf8;
        tokens = tokenize(utf8, WITH_DTD, DAMAGED);
        check_well_formed(utf8, tokens, source.encoding, cancel);
    }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    Source source;
    std::optional<std::string> restored; // the text without our marks, where it had some
    std::string_view utf8;               // the text as read
    std::vector<Token> tokens;
};

} // namespace

Spliced emphasise_document(std::string_view bytes, const Options& options, const CancelPredicate& cancel)
{
    // A book converted before is read as it was before.
    const Document document(bytes, cancel);
    const Source& source = document.source;
    const std::string_view utf8 = document.utf8;
    const std::vector<Token>& tokens = document.tokens;

    Spliced result;
    std::vector<Insertion> insertions;
    insertions.reserve(utf8.size() / 8);
    std::size_t asked = 0;
    walk_blocks(utf8, tokens, [&](const std::u32string& text, const std::vector<Place>& places, int) {
        for (const Interval& prefix : prefixes(text, options)) {
            if (++asked % 1024 == 0) check_cancel(cancel);
            ++result.words;
            // One element per stretch of adjacent characters: a tag or a
            // soft hyphen between two of them parts the prefix.
            std::size_t first = prefix.start;
            for (std::size_t i = prefix.start; i < prefix.end; ++i) {
                const bool last = i + 1 == prefix.end || places[i].end != places[i + 1].start;
                if (!last) continue;
                insertions.push_back({places[first].start, true});
                insertions.push_back({places[i].end, false});
                if (utf8.size() + insertions.size() / 2 * MARK_BYTES > MAX_GROWN) throw ConversionError(TOO_LARGE);
                first = i + 1;
            }
        }
    });
    if (insertions.empty()) {
        result.data = document.restored ? encode(source, std::string(utf8)) : std::string(bytes);
        return result;
    }

    // Written out: the source's bytes, our tags between them, each in the
    // namespace prefix of the element it stands in.
    std::string out;
    out.reserve(utf8.size() + insertions.size() / 2 * 22);
    const auto tag = [&](bool opening, std::string_view prefix) {
        out += opening ? "<" : "</";
        if (!prefix.empty()) {
            out += prefix;
            out += ':';
        }
        out += opening ? "b class=\"vorlin\">" : "b>";
    };
    std::vector<Scope> scopes;
    std::size_t copied = 0, next = 0;
    for (const Token& token : tokens) {
        while (next < insertions.size() && insertions[next].at < token.end) {
            out.append(utf8.substr(copied, insertions[next].at - copied));
            copied = insertions[next].at;
            tag(insertions[next].opening, scopes.empty() ? std::string_view() : scopes.back().prefix());
            ++next;
        }
        if (token.kind == TokenKind::StartTag && !token.empty_element) {
            scopes.push_back(scopes.empty() ? Scope{} : scopes.back());
            scopes.back().declare(utf8.substr(token.start, token.end - token.start));
        } else if (token.kind == TokenKind::EndTag && !scopes.empty()) {
            scopes.pop_back();
        }
    }
    for (; next < insertions.size(); ++next) {
        out.append(utf8.substr(copied, insertions[next].at - copied));
        copied = insertions[next].at;
        tag(insertions[next].opening, {});
    }
    out.append(utf8.substr(copied));
    result.data = encode(source, std::move(out));
    return result;
}

std::string restore_document(std::string_view bytes)
{
    Source source;
    decode(bytes, source);
    std::optional<std::string> restored = without_marks(source.utf8);
    return restored ? encode(source, std::move(*restored)) : std::string(bytes);
}

std::vector<Block> document_blocks(std::string_view bytes, std::size_t limit, const CancelPredicate& cancel)
{
    const Document document(bytes, cancel);
    std::vector<Block> blocks;
    std::size_t read = 0;
    walk_blocks(document.utf8, document.tokens, [&](const std::u32string& text, const std::vector<Place>&, int heading) {
        if (read >= limit) return;
        blocks.push_back({text.substr(0, limit - read), heading});
        read += blocks.back().text.size();
    });
    return blocks;
}

} // namespace vorlin::epub
