#pragma once

// How a reading version looks where we lay the text out ourselves (the
// preview, the HTML page, the reading PDF): spacing, page colour and text
// size. Documents whose layout we keep (Word, a preserved PDF, a book) are
// left to the reader's own program, which has these settings.
//
// Where the values come from:
// - spacing: WCAG 2.1 success criterion 1.4.12 (Text Spacing) for "amplio";
//   for "muy amplio", the extra-large letter spacing of Zorzi et al. (PNAS
//   2012, 109:11455: +2.5 pt at 14 pt, about 0.18 em), with word and line
//   spacing raised together with it;
// - page colour: the warm backgrounds of Rello and Bigham, "Good Background
//   Colors for Readers" (ASSETS 2017), and the cream of Rello and
//   Baeza-Yates's earlier colour study; near-black text on each at a
//   contrast above 7:1;
// - size: the larger text sizes of Rello and Baeza-Yates's eye-tracking
//   study ("How to Present more Readable Text for People with Dyslexia").

#include "core/states.h"

#include <cstdint>
#include <string>

namespace vorlin {

enum class Spacing { Normal, Wide, Wider };
enum class Background { White, Cream, Peach, Orange, Yellow };
enum class TextSize { Normal, Large, Larger };

template <>
struct StateNames<Spacing> {
    static constexpr std::array<std::pair<Spacing, std::string_view>, 3> names{
        {{Spacing::Normal, "normal"}, {Spacing::Wide, "amplio"}, {Spacing::Wider, "muy-amplio"}}};
};
template <>
struct StateNames<Background> {
    static constexpr std::array<std::pair<Background, std::string_view>, 5> names{{{Background::White, "blanco"},
                                                                                   {Background::Cream, "crema"},
                                                                                   {Background::Peach, "melocoton"},
                                                                                   {Background::Orange, "naranja"},
                                                                                   {Background::Yellow, "amarillo"}}};
};
template <>
struct StateNames<TextSize> {
    static constexpr std::array<std::pair<TextSize, std::string_view>, 3> names{
        {{TextSize::Normal, "normal"}, {TextSize::Large, "grande"}, {TextSize::Larger, "muy-grande"}}};
};

struct ReadingStyle {
    Spacing spacing = Spacing::Normal;
    Background background = Background::White;
    TextSize size = TextSize::Normal;
    bool operator==(const ReadingStyle&) const = default;
};

struct Rgb {
    std::uint8_t r = 255, g = 255, b = 255;
    bool operator==(const Rgb&) const = default;
};

// The page colour of a background.
Rgb page_colour(Background background);

// "#rrggbb".
std::string css_colour(Rgb colour);

// Spacing as multiples of the font size: the least line height and space
// after a paragraph, and what letter and word spacing add. Zero where the
// output keeps its own (the normal spacing keeps all four).
struct SpacingValues {
    double line = 0;
    double paragraph = 0;
    double letter = 0;
    double word = 0;
};
SpacingValues spacing_values(Spacing spacing);

// The factor on the output's own text sizes.
double size_factor(TextSize size);

} // namespace vorlin
