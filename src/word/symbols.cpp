#include "word/symbols.h"

#include "core/utf8.h"
#include "word/wordml.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>

namespace vorlin::docx {
namespace {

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

// `code` of the symbol font `font` as the Unicode character it draws, if
// known; `code` may be given in the private-use area or as the font's own
// byte.
std::optional<char32_t> symbol(std::string_view font, char32_t code)
{
    if (code >= 0xF000 && code <= 0xF0FF) code -= 0xF000;
    if (same_name(font, "Symbol") && code >= 0x20 && code <= 0xFF && SYMBOL[code - 0x20] != 0)
        return SYMBOL[code - 0x20];
    if (same_name(font, "Wingdings"))
        for (const Mark& mark : WINGDINGS)
            if (mark.code == code) return mark.shown;
    return std::nullopt;
}

// The font a run's own properties set for its text (w:rFonts w:ascii, else
// w:hAnsi); empty when the run sets none.
std::string run_font(const xmlNode* run)
{
    const xmlNode* properties = is_element(run) ? first_w_child(run, "rPr") : nullptr;
    const xmlNode* fonts = properties ? first_w_child(properties, "rFonts") : nullptr;
    if (!fonts) return {};
    return w_attribute(fonts, "ascii").value_or(w_attribute(fonts, "hAnsi").value_or(""));
}

bool private_use(char32_t c) { return c >= 0xE000 && c <= 0xF8FF; }

} // namespace

std::u32string symbol_text(const xmlNode* node, UnknownSymbols unknown)
{
    if (is_w(node, "sym")) {
        const std::string code = w_attribute(node, "char").value_or("");
        unsigned value = 0;
        const auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), value, 16);
        const bool read = error == std::errc() && end == code.data() + code.size() && !code.empty();
        const std::optional<char32_t> shown = read ? symbol(w_attribute(node, "font").value_or(""), value) : std::nullopt;
        return std::u32string(1, shown.value_or(NOT_SHOWN));
    }
    // libxml2 hands out valid UTF-8 only.
    std::u32string text = decode_utf8(leading_text(node)).value_or(U"");
    if (std::none_of(text.begin(), text.end(), private_use)) return text;
    const std::string font = run_font(node->parent);
    for (char32_t& c : text)
        if (private_use(c)) c = symbol(font, c).value_or(unknown == UnknownSymbols::replaced ? NOT_SHOWN : c);
    return text;
}

} // namespace vorlin::docx
