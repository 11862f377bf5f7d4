#include "core/reading_style.h"

#include <cstdio>

namespace vorlin {

Rgb page_colour(Background background)
{
    // Peach, orange and yellow as Rello and Bigham's study showed them
    // (ASSETS 2017, doi 10.1145/3132525.3132546); cream as in Rello and
    // Baeza-Yates's colour study (W3C text customization symposium, 2012).
    switch (background) {
    case Background::Cream: return {0xFA, 0xFA, 0xC8};
    case Background::Peach: return {0xED, 0xD1, 0xB0};
    case Background::Orange: return {0xED, 0xDD, 0x6E};
    case Background::Yellow: return {0xF8, 0xFD, 0x89};
    case Background::White: break;
    }
    return {0xFF, 0xFF, 0xFF};
}

std::string css_colour(Rgb colour)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
    return text;
}

SpacingValues spacing_values(Spacing spacing)
{
    switch (spacing) {
    // WCAG 2.1, 1.4.12: line height 1.5, paragraph spacing 2, letter
    // spacing 0.12 and word spacing 0.16 times the font size.
    case Spacing::Wide: return {1.5, 2.0, 0.12, 0.16};
    // Zorzi et al.'s extra-large letter spacing (+2.5 pt at 14 pt), words
    // kept apart by twice that, and lines at 1.8.
    case Spacing::Wider: return {1.8, 2.0, 0.18, 0.24};
    case Spacing::Normal: break;
    }
    return {};
}

double size_factor(TextSize size)
{
    switch (size) {
    case TextSize::Large: return 1.25;
    case TextSize::Larger: return 1.5;
    case TextSize::Normal: break;
    }
    return 1.0;
}

} // namespace vorlin
