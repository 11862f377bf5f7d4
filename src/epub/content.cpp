#include "epub/content.h"

#include "core/limits.h"
#include "core/utf8.h"
#include "epub/book.h"
#include "epub/entities.h"
#include "epub/markup.h"
#include "archive/splice.h"
#include "archive/xml.h"

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>

namespace vorlin::epub {
namespace {

constexpr const char* WITH_DTD = "No se admiten documentos XML con DTD.";
constexpr const char* TOO_LARGE = "Un documento del libro superaría los 64 MB con el énfasis.";
// What each emphasised stretch adds besides its class: <b class=""> and </b>.
constexpr std::size_t MARK_BYTES = 16;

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

// Whether `text` is well-formed UTF-8 (no overlong form, surrogate or
// truncated sequence), read without a copy.
bool valid_utf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead < 0x80) {
            ++at;
            continue;
        }
        const std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        if (length == 0 || at + length > text.size()) return false;
        const auto second = static_cast<unsigned char>(text[at + 1]);
        // The ranges of the second byte that rule out overlong forms,
        // surrogates and values past U+10FFFF.
        const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        if (second < low || second > high) return false;
        for (std::size_t i = 2; i < length; ++i)
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return false;
        at += length;
    }
    return true;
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
        const std::string_view written = utf8.substr(tokens.front().start, tokens.front().end - tokens.front().start);
        std::string declaration(written);
        std::transform(declaration.begin(), declaration.end(), declaration.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
        if (const std::size_t at = declaration.find("encoding"); at != std::string::npos) {
            const std::size_t quote = declaration.find_first_of("\"'", at);
            const std::size_t close = quote == std::string::npos ? quote : declaration.find(declaration[quote], quote + 1);
            if (close == std::string::npos) damaged();
            const std::string name = declaration.substr(quote + 1, close - quote - 1);
            const std::string declared(written.substr(quote + 1, close - quote - 1));
            // An encoding's name, as the user may meet it again (ISO-8859-1, windows-1252).
            if (declared.empty() || declared.size() > 40 ||
                declared.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._:-") !=
                    std::string::npos)
                damaged();
            const bool utf16 = name == "utf-16" || name == "utf-16le" || name == "utf-16be";
            const bool utf8_name = name == "utf-8" || name == "utf8";
            if (!utf16 && !utf8_name) throw OtherEncoding(declared);
            if (encoding == Encoding::Utf8 ? !utf8_name : !utf16) damaged();
        }
    }
    // Bytes that are no UTF-8 (a Latin-1 book without a declaration, or one
    // that declares UTF-8 wrongly) are in another encoding too.
    if (encoding == Encoding::Utf8 && !valid_utf8(utf8)) throw OtherEncoding("");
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
    bool plain = false;        // began a stretch read without emphasis
    bool preformatted = false; // began preformatted text
};

constexpr std::string_view XHTML_NAMESPACE = "http://www.w3.org/1999/xhtml";
constexpr std::string_view MATHML_NAMESPACE = "http://www.w3.org/1998/Math/MathML";

// The default namespace a start tag declares (xmlns="…"), if any.
std::optional<std::string_view> declared_default(std::string_view tag)
{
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
        return tag.substr(i + 1, close - i - 1);
    }
    return std::nullopt;
}

std::string_view local_name(std::string_view name)
{
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// What is skipped stands between words, except ruby annotations, which sit
// inside the word they annotate.
bool parts_words(ElementKind kind, std::string_view local)
{
    return kind == ElementKind::Separator || (kind == ElementKind::Skipped && local != "rt" && local != "rp");
}

// Walks the body of a tokenised document and hands each block's text, with
// the places of its code points and the stretches of it read without
// emphasis, to `flush`.
template <class Flush>
void walk_blocks(std::string_view utf8, const std::vector<Token>& tokens, Flush flush)
{
    std::vector<Open> open;
    int body = 0, skipped = 0, plain = 0, preformatted = 0;
    std::u32string text;
    std::vector<Place> places;
    std::vector<Interval> plains;
    std::size_t plain_from = 0; // where the stretch read without emphasis began, while plain > 0
    int heading = 0;
    const auto end_block = [&] {
        if (plain > 0) plains.push_back({plain_from, text.size()});
        if (!text.empty()) flush(text, places, plains, heading);
        text.clear();
        places.clear();
        plains.clear();
        plain_from = 0;
    };
    const auto separate = [&] {
        if (!text.empty() && text.back() != U' ') {
            text += U' ';
            places.push_back({NOWHERE, NOWHERE});
        }
    };
    const auto begin_plain = [&] {
        if (plain++ == 0) plain_from = text.size();
    };
    const auto end_plain = [&] {
        if (--plain == 0) plains.push_back({plain_from, text.size()});
    };
    const auto append = [&](char32_t c, std::size_t start, std::size_t end) {
        if (preformatted > 0 && c == U'\n') return end_block(); // a line of its own
        if (text.size() >= MAX_BLOCK && is_white_space(c)) end_block();
        text += c;
        places.push_back({std::uint32_t(start), std::uint32_t(end)});
    };
    // What the end of `closing` ends: its plain stretch, its block, and the
    // separation its kind asks for.
    const auto close = [&](const Open& closing, bool inside) {
        if (closing.plain) end_plain();
        if (closing.preformatted) --preformatted;
        if (inside && (closing.kind == ElementKind::Block || closing.kind == ElementKind::PlainBlock)) {
            end_block();
            heading = 0;
        }
        if (inside && parts_words(closing.kind, local_name(closing.name))) separate();
    };
    for (const Token& token : tokens) {
        if (token.kind == TokenKind::StartTag) {
            const std::string_view name = tag_name(utf8, token);
            const std::string_view local = local_name(name);
            ElementKind kind = element_kind(local);
            // Another vocabulary made the default namespace holds no XHTML
            // prose, and an unprefixed mark inserted there would fall into
            // it; MathML's formulas are read as any other.
            if (const auto uri = declared_default(utf8.substr(token.start, token.end - token.start));
                uri && *uri != XHTML_NAMESPACE)
                kind = *uri == MATHML_NAMESPACE ? ElementKind::Plain : ElementKind::Skipped;
            // Within what is read without emphasis, elements part no paragraphs.
            if (plain > 0 && (kind == ElementKind::Block || kind == ElementKind::PlainBlock)) kind = ElementKind::Inline;
            const bool inside = body > 0 && skipped == 0;
            if (local == "body") ++body;
            if (kind == ElementKind::Skipped) ++skipped;
            const Open element{name, kind, inside && (kind == ElementKind::Plain || kind == ElementKind::PlainBlock),
                               inside && kind == ElementKind::PlainBlock};
            if (inside && (kind == ElementKind::Block || kind == ElementKind::PlainBlock)) end_block();
            if (inside && kind == ElementKind::Separator && preformatted > 0)
                end_block(); // a line break in preformatted text
            else if (inside && parts_words(kind, local))
                separate();
            if (inside && kind == ElementKind::Block && local.size() == 2 && local[0] == 'h' && local[1] >= '1' &&
                local[1] <= '6')
                heading = local[1] - '0';
            if (element.plain) begin_plain();
            if (element.preformatted) ++preformatted;
            if (!token.empty_element) {
                open.push_back(element);
                continue;
            }
            if (local == "body") --body;
            if (kind == ElementKind::Skipped) --skipped;
            if (element.plain) end_plain();
            if (element.preformatted) --preformatted;
            if (inside && (kind == ElementKind::Block || kind == ElementKind::PlainBlock)) {
                end_block();
                heading = 0;
            }
            continue;
        }
        if (token.kind == TokenKind::EndTag) {
            if (open.empty()) damaged();
            const Open closing = open.back();
            open.pop_back();
            if (closing.kind == ElementKind::Skipped) --skipped;
            close(closing, body > 0 && skipped == 0);
            if (local_name(tag_name(utf8, token)) == "body") {
                end_block();
                --body;
            }
            continue;
        }
        if (body == 0 || skipped > 0) continue;
        if (token.kind == TokenKind::CData) {
            // Character data as it stands, read without emphasis: nothing
            // can be inserted into a CDATA section.
            begin_plain();
            for (std::size_t at = token.start + 9; at + 3 < token.end;) {
                const auto [c, length] = code_point(utf8, at);
                append(c, at, at + length);
                at += length;
            }
            end_plain();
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
            if (c != 0xAD) append(c, at, at + length); // a soft hyphen is not part of the word it cuts
            at += length;
        }
    }
    if (!open.empty()) damaged();
    end_block();
}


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

// Whether a start tag is one of ours: <b class="mark_class"> with any prefix.
bool is_mark(std::string_view tag, std::string_view mark_class)
{
    if (tag.size() < 3 || tag.front() != '<' || tag.back() != '>') return false;
    tag = tag.substr(1, tag.size() - 2);
    const std::size_t space = tag.find(' ');
    if (space == std::string_view::npos) return false;
    const std::string_view attribute = tag.substr(space);
    return local_name(tag.substr(0, space)) == "b" && attribute.starts_with(" class=\"") &&
           attribute.substr(8) == std::string(mark_class) + "\"";
}

// The document without the marks of `mark_class` (none where it is empty):
// each such start tag, the text it holds (never markup) and its end tag
// become that text. Nothing when there are none. Marks inside comments,
// CDATA or scripts are text, not ours. Tokens are looked at one by one, so
// that a document grown with our marks is never held as tokens.
std::optional<std::string> without_marks(std::string_view utf8, std::string_view mark_class)
{
    if (mark_class.empty() || utf8.find("class=\"" + std::string(mark_class) + "\"") == std::string_view::npos)
        return std::nullopt;
    Edits edits;
    // A start tag of ours and the text after it, until its end tag shows.
    std::optional<Token> mark, held;
    tokenize(utf8, WITH_DTD, DAMAGED, [&](const Token& token) {
        if (mark) {
            if (!held && token.kind == TokenKind::Text) {
                held = token;
                return;
            }
            if (token.kind == TokenKind::EndTag && tag_name(utf8, token) == tag_name(utf8, *mark)) {
                // The text it holds follows the start tag right away.
                edits.strip(mark->start, mark->end);
                edits.strip(token.start, token.end);
                mark.reset();
                held.reset();
                return;
            }
            mark.reset();
            held.reset();
        }
        if (token.kind == TokenKind::StartTag && !token.empty_element &&
            is_mark(utf8.substr(token.start, token.end - token.start), mark_class))
            mark = token;
    });
    if (edits.empty()) return std::nullopt;
    return edits.apply(utf8);
}

// A content document ready to be read: decoded, the marks of an earlier
// conversion (of class `earlier`) taken out, tokenised and checked
// well-formed. It stays where it is made: its views point into itself.
class Document {
public:
    Document(std::string_view bytes, const CancelPredicate& cancel, std::string_view earlier)
    {
        // A document of ours grew with our marks; without them it is its
        // source again, within a source's bounds.
        if (bytes.size() > (earlier.empty() ? MAX_XML : MAX_GROWN)) damaged();
        decode(bytes, source);
        restored = without_marks(source.utf8, earlier);
        utf8 = restored ? std::string_view(*restored) : source.utf8;
        // Our tags are ASCII: one byte each in UTF-8, two in UTF-16.
        const std::size_t taken_out = (source.utf8.size() - utf8.size()) * (source.encoding == Encoding::Utf8 ? 1 : 2);
        if (bytes.size() - taken_out > MAX_XML) damaged();
        tokens = tokenize(utf8, WITH_DTD, DAMAGED);
        check_well_formed(utf8, tokens, source.encoding, cancel);
    }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    Source source;
    std::optional<std::string> restored; // the text without earlier marks, where it had some
    std::string_view utf8;               // the text as read
    std::vector<Token> tokens;
};

} // namespace

bool is_mark_class(std::string_view name)
{
    if (!name.starts_with(MARK_CLASS)) return false;
    const std::string_view number = name.substr(MARK_CLASS.size());
    if (number.empty()) return true;
    // "-2" to "-999999999": the series as first_free() counts it.
    if (number.size() < 2 || number.size() > 10 || number[0] != '-' || number[1] == '0' ||
        number.find_first_not_of("0123456789", 1) != std::string_view::npos)
        return false;
    return number != "-1";
}

void TakenClasses::add(std::string_view bytes, std::string_view earlier)
{
    // Most documents: a source (no marks of ours to take out) in an 8-bit
    // encoding that never names our class. Nothing to decode then; the copy
    // reads it anyway, and any fault of it is found there.
    const bool sixteen_bits = bytes.size() >= 2 && (bytes[0] == '\0' || bytes[1] == '\0' ||
                                                    (bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                                                    (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
    if (earlier.empty() && !sixteen_bits && bytes.find(MARK_CLASS) == std::string_view::npos) return;
    Source source;
    decode(bytes, source);
    const std::optional<std::string> restored = without_marks(source.utf8, earlier);
    const std::string_view text = restored ? std::string_view(*restored) : source.utf8;
    for (std::size_t at = text.find(MARK_CLASS); at != std::string_view::npos; at = text.find(MARK_CLASS, at + 1)) {
        bare_ = true;
        std::size_t digits = at + MARK_CLASS.size() + 1;
        if (digits - 1 >= text.size() || text[digits - 1] != '-') continue;
        const std::size_t end = std::min(text.find_first_not_of("0123456789", digits), text.size());
        // Nine digits decide: the first free class is found among fewer numbers.
        if (end > digits) numbered_.insert(std::string(text.substr(digits, std::min<std::size_t>(end - digits, 9))));
    }
}

std::string TakenClasses::first_free() const
{
    if (!bare_) return std::string(MARK_CLASS);
    // "-N" is taken when some "-digits" of the documents begins with N's digits.
    for (unsigned long n = 2;; ++n) {
        const std::string digits = std::to_string(n);
        const auto found = numbered_.lower_bound(digits);
        if (found == numbered_.end() || !found->starts_with(digits)) return std::string(MARK_CLASS) + "-" + digits;
    }
}

OtherEncoding::OtherEncoding(std::string encoding)
    : ConversionError(other_encoding_message({}, encoding)), encoding_(std::move(encoding))
{
}

std::string other_encoding_message(std::string_view name, std::string_view encoding)
{
    const std::string which = name.empty() ? std::string("este") : "«" + std::string(name) + "»";
    return "Los documentos del libro deben estar en UTF-8 o UTF-16; " + which +
           (encoding.empty() ? std::string(" no lo está.") : " usa " + std::string(encoding) + ".");
}

Spliced emphasise_document(std::string_view bytes, const Options& options, const MarkClasses& classes,
                           const CancelPredicate& cancel)
{
    // A book converted before is read as it was before.
    const Document document(bytes, cancel, classes.earlier);
    const Source& source = document.source;
    const std::string_view utf8 = document.utf8;
    const std::vector<Token>& tokens = document.tokens;
    const std::size_t mark_bytes = MARK_BYTES + classes.ours.size();

    Spliced result;
    std::vector<Insertion> insertions;
    insertions.reserve(utf8.size() / 8);
    std::size_t asked = 0;
    walk_blocks(utf8, tokens, [&](const std::u32string& text, const std::vector<Place>& places,
                                  const std::vector<Interval>& plain, int) {
        // The words of text[start, end), which no plain stretch cuts.
        const auto emphasise = [&](std::size_t start, std::size_t end) {
            for (const Interval& found : prefixes(std::u32string_view(text).substr(start, end - start), options)) {
                if (++asked % 1024 == 0) check_cancel(cancel);
                ++result.words;
                // One element per stretch of adjacent characters: a tag or a
                // soft hyphen between two of them parts the prefix.
                const Interval prefix{start + found.start, start + found.end};
                std::size_t first = prefix.start;
                for (std::size_t i = prefix.start; i < prefix.end; ++i) {
                    const bool last = i + 1 == prefix.end || places[i].end != places[i + 1].start;
                    if (!last) continue;
                    insertions.push_back({places[first].start, true});
                    insertions.push_back({places[i].end, false});
                    if (utf8.size() + insertions.size() / 2 * mark_bytes > MAX_GROWN) throw ConversionError(TOO_LARGE);
                    first = i + 1;
                }
            }
        };
        std::size_t from = 0;
        for (const Interval& stretch : plain) {
            if (stretch.start > from) emphasise(from, stretch.start);
            from = std::max(from, stretch.end);
        }
        if (from < text.size()) emphasise(from, text.size());
    });
    if (insertions.empty()) {
        result.data = document.restored ? encode(source, std::string(utf8)) : std::string(bytes);
        return result;
    }

    // Written out: the source's bytes, our tags between them, each in the
    // namespace prefix of the element it stands in.
    Edits edits;
    edits.reserve(insertions.size());
    // Our tags in each prefix met, open and close.
    struct Tags {
        std::string_view prefix;
        Edits::Text open;
    };
    std::vector<Tags> made;
    const auto tag = [&](bool opening, std::string_view prefix) {
        auto found = std::find_if(made.begin(), made.end(), [&](const Tags& tags) { return tags.prefix == prefix; });
        if (found == made.end()) {
            const std::string qualified = prefix.empty() ? std::string("b") : std::string(prefix) + ":b";
            const Edits::Text open = edits.add("<" + qualified + " class=\"" + std::string(classes.ours) + "\">");
            edits.add("</" + qualified + ">");
            found = made.insert(made.end(), Tags{prefix, open});
        }
        return opening ? found->open : found->open + 1;
    };
    std::vector<Scope> scopes;
    std::size_t next = 0;
    for (const Token& token : tokens) {
        while (next < insertions.size() && insertions[next].at < token.end) {
            edits.insert(insertions[next].at,
                         tag(insertions[next].opening, scopes.empty() ? std::string_view() : scopes.back().prefix()));
            ++next;
        }
        if (token.kind == TokenKind::StartTag && !token.empty_element) {
            scopes.push_back(scopes.empty() ? Scope{} : scopes.back());
            scopes.back().declare(utf8.substr(token.start, token.end - token.start));
        } else if (token.kind == TokenKind::EndTag && !scopes.empty()) {
            scopes.pop_back();
        }
    }
    for (; next < insertions.size(); ++next) edits.insert(insertions[next].at, tag(insertions[next].opening, {}));
    insertions = {};
    std::string out = edits.apply(utf8);
    result.data = encode(source, std::move(out));
    // The estimate above counts neither prefixes nor UTF-16's two bytes a
    // character: what is written must stay what a book of ours may hold.
    if (result.data.size() > MAX_GROWN) throw ConversionError(TOO_LARGE);
    return result;
}

std::string restore_document(std::string_view bytes, std::string_view mark_class)
{
    Source source;
    decode(bytes, source);
    std::optional<std::string> restored = without_marks(source.utf8, mark_class);
    return restored ? encode(source, std::move(*restored)) : std::string(bytes);
}

std::vector<Block> document_blocks(std::string_view bytes, std::size_t limit, const CancelPredicate& cancel,
                                   std::string_view earlier)
{
    const Document document(bytes, cancel, earlier);
    std::vector<Block> blocks;
    std::size_t read = 0;
    walk_blocks(document.utf8, document.tokens,
                [&](const std::u32string& text, const std::vector<Place>&, const std::vector<Interval>& plain,
                    int heading) {
                    if (read >= limit) return;
                    Block block{text.substr(0, limit - read), heading, {}};
                    for (const Interval& stretch : plain)
                        if (stretch.start <= block.text.size())
                            block.plain.push_back({stretch.start, std::min(stretch.end, block.text.size())});
                    read += block.text.size();
                    blocks.push_back(std::move(block));
                });
    return blocks;
}

} // namespace vorlin::epub
