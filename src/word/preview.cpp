#include "word/docx.h"

#include "core/paths.h"
#include "core/utf8.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <string_view>
#include <system_error>

namespace vorlin::docx {
namespace {

// Symbols drawn from a symbol font. Word keeps one as w:sym (the font and
// the character's code) or as text in that font, the code moved to the
// private-use area (U+F020–U+F0FF); no font of the preview draws those, and
// the panes showed empty boxes or nothing. The preview shows the Unicode
// character the font draws: the whole Symbol font (Adobe's Symbol encoding)
// and Wingdings' bullets and check marks; any other symbol, or private-use
// character, shows as U+FFFD, visibly a character that cannot be shown.
constexpr char32_t NOT_SHOWN = U'\uFFFD';

// Adobe's Symbol encoding from 0x20 to 0xFF; 0 where the font has no
// character or only a piece of a large one.
constexpr std::array<char32_t, 224> SYMBOL{
    // 0x20
    U' ', U'!', U'∀', U'#', U'∃', U'%', U'&', U'∋', U'(', U')', U'∗', U'+', U',', U'−', U'.', U'/',
    // 0x30
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    // 0x40
    U'≅', U'Α', U'Β', U'Χ', U'Δ', U'Ε', U'Φ', U'Γ', U'Η', U'Ι', U'ϑ', U'Κ', U'Λ', U'Μ', U'Ν', U'Ο',
    // 0x50
    U'Π', U'Θ', U'Ρ', U'Σ', U'Τ', U'Υ', U'ς', U'Ω', U'Ξ', U'Ψ', U'Ζ', U'[', U'∴', U']', U'⊥', U'_',
    // 0x60
    0, U'α', U'β', U'χ', U'δ', U'ε', U'φ', U'γ', U'η', U'ι', U'ϕ', U'κ', U'λ', U'μ', U'ν', U'ο',
    // 0x70
    U'π', U'θ', U'ρ', U'σ', U'τ', U'υ', U'ϖ', U'ω', U'ξ', U'ψ', U'ζ', U'{', U'|', U'}', U'∼', 0,
    // 0x80
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0x90
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0xA0
    U'€', U'ϒ', U'′', U'≤', U'⁄', U'∞', U'ƒ', U'♣', U'♦', U'♥', U'♠', U'↔', U'←', U'↑', U'→', U'↓',
    // 0xB0
    U'°', U'±', U'″', U'≥', U'×', U'∝', U'∂', U'•', U'÷', U'≠', U'≡', U'≈', U'…', 0, 0, U'↵',
    // 0xC0
    U'ℵ', U'ℑ', U'ℜ', U'℘', U'⊗', U'⊕', U'∅', U'∩', U'∪', U'⊃', U'⊇', U'⊄', U'⊂', U'⊆', U'∈', U'∉',
    // 0xD0
    U'∠', U'∇', U'®', U'©', U'™', U'∏', U'√', U'⋅', U'¬', U'∧', U'∨', U'⇔', U'⇐', U'⇑', U'⇒', U'⇓',
    // 0xE0
    U'◊', U'⟨', U'®', U'©', U'™', U'∑', U'⎛', U'⎜', U'⎝', U'⎡', U'⎢', U'⎣', U'⎧', U'⎨', U'⎩', U'⎪',
    // 0xF0
    0, U'⟩', U'∫', U'⌠', U'⎮', U'⌡', U'⎞', U'⎟', U'⎠', U'⎤', U'⎥', U'⎦', U'⎫', U'⎬', U'⎭', 0,
};

// The Wingdings characters documents use as bullets and marks.
struct Mark {
    char32_t code;
    char32_t shown;
};
constexpr Mark WINGDINGS[] = {
    {0x4A, U'☺'}, {0x4C, U'☹'}, {0x6C, U'●'}, {0x6E, U'■'}, {0x71, U'❑'}, {0x76, U'❖'}, {0xA7, U'▪'},
    {0xD8, U'➢'}, {0xFB, U'✗'}, {0xFC, U'✓'}, {0xFD, U'☒'}, {0xFE, U'☑'},
};

bool same_name(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) == lower(y); });
}

// `code` of the symbol font `font`, as the preview shows it; `code` may be
// given in the private-use area or as the font's own byte.
char32_t symbol(std::string_view font, char32_t code)
{
    if (code >= 0xF000 && code <= 0xF0FF) code -= 0xF000;
    if (same_name(font, "Symbol") && code >= 0x20 && code <= 0xFF && SYMBOL[code - 0x20] != 0)
        return SYMBOL[code - 0x20];
    if (same_name(font, "Wingdings"))
        for (const Mark& mark : WINGDINGS)
            if (mark.code == code) return mark.shown;
    return NOT_SHOWN;
}

bool private_use(char32_t c) { return c >= 0xE000 && c <= 0xF8FF; }

// The font a run's own properties set for its text (w:rFonts w:ascii, else
// w:hAnsi); empty when the run sets none.
std::string run_font(const xmlNode* run)
{
    const xmlNode* properties = first_w_child(run, "rPr");
    const xmlNode* fonts = properties ? first_w_child(properties, "rFonts") : nullptr;
    if (!fonts) return {};
    return w_attribute(fonts, "ascii").value_or(w_attribute(fonts, "hAnsi").value_or(""));
}

// The text of paragraph `p` as the preview shows it: paragraph_text's, with
// symbols shown as above.
std::u32string shown_text(const xmlNode* p)
{
    std::u32string text;
    for (const xmlNode* run : paragraph_runs(p)) {
        const std::string font = run_font(run);
        for (const xmlNode* child = run->children; child; child = child->next) {
            if (is_w(child, "t")) {
                // libxml2 hands out valid UTF-8 only.
                for (const char32_t c : decode_utf8(leading_text(child)).value_or(U""))
                    text += private_use(c) ? symbol(font, c) : c;
            } else if (is_w(child, "sym")) {
                const std::string code = w_attribute(child, "char").value_or("");
                unsigned value = 0;
                const auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), value, 16);
                const bool read = error == std::errc() && end == code.data() + code.size() && !code.empty();
                text += read ? symbol(w_attribute(child, "font").value_or(""), value) : NOT_SHOWN;
            } else if (is_w(child, "tab")) {
                text += U'\t';
            } else if (is_page_break(child)) {
                text += U'\f';
            } else if (is_w(child, "br") || is_w(child, "cr")) {
                text += U'\n';
            }
        }
    }
    return text;
}


std::string read_head(const std::filesystem::path& path, std::uint64_t size, std::uint64_t wanted)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::filesystem::filesystem_error("open", path, std::error_code(errno, std::generic_category()));
    std::string bytes(static_cast<std::size_t>(std::min(size, wanted)), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) throw std::filesystem::filesystem_error("read", path, std::error_code(errno, std::generic_category()));
    return bytes;
}

std::u32string word_preview(const std::filesystem::path& source, std::size_t limit)
{
    return reading_package(DAMAGED, [&] {
        const ZipReader archive(source);
        validate_package(archive);
        const XmlTree tree = read_document(archive);
        if (!is_w(tree.root, "document")) throw ConversionError("Este tipo de DOCX no es compatible.");

        std::u32string text;
        std::size_t total = 0;
        bool first = true;
        for (const xmlNode* p : shown_paragraphs(tree.root)) {
            if (!first) text += U'\n';
            first = false;
            const std::u32string paragraph = shown_text(p);
            text += paragraph;
            total += paragraph.size() + 1;
            if (total >= limit) break;
        }
        if (text.size() > limit) text.resize(limit);
        return text;
    });
}

} // namespace

std::u32string decode_text(std::string_view bytes, std::size_t limit)
{
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    std::u32string out;
    out.reserve(std::min(bytes.size(), limit));
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t i = 0;
    while (i < length && out.size() < limit) {
        UChar32 c = s[i];
        if (c < 0x80) {
            ++i;
            if (c == '\r') {
                if (i < length && s[i] == '\n') ++i;
                c = '\n';
            }
        } else {
            U8_NEXT(s, i, length, c);
            if (c < 0) throw ConversionError("Guarda el documento de texto con codificación UTF-8.");
        }
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

std::u32string read_preview(const std::filesystem::path& source, std::size_t limit)
{
    const std::uint64_t size = std::filesystem::file_size(source);
    if (size > MAX_INPUT_BYTES) throw ConversionError("El archivo supera el límite de 32 MB.");
    if (lower_suffix(source) == ".docx") return word_preview(source, limit);

    // Each code point of the result takes at most four bytes; a byte-order
    // mark and the LF of a final CR LF come on top.
    const std::uint64_t wanted = limit >= MAX_INPUT_BYTES ? size : static_cast<std::uint64_t>(limit) * 4 + 4;
    return decode_text(read_head(source, size, wanted), limit);
}

} // namespace vorlin::docx
