#include "core/emphasis.h"

#include "core/errors.h"
#include "core/utf8.h"

#include <unicode/uchar.h>

#include <array>
#include <cstdint>

namespace vorlin {
namespace {

// Below U+0300 there are no combining marks and no grapheme extenders, so
// every code point of a word made only of such code points is a cluster of
// its own. Words like that (most Latin text) skip ICU entirely.
constexpr char32_t SIMPLE_LIMIT = 0x300;

enum : std::uint8_t { OTHER = 0, LETTER = 1, MARK = 2 };

std::uint8_t classify_slow(char32_t c)
{
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    if (mask & U_GC_L_MASK) return LETTER;
    if (mask & U_GC_M_MASK) return MARK;
    return OTHER;
}

const std::array<std::uint8_t, SIMPLE_LIMIT>& simple_classes()
{
    static const auto table = [] {
        std::array<std::uint8_t, SIMPLE_LIMIT> t{};
        for (char32_t c = 0; c < SIMPLE_LIMIT; ++c) t[c] = classify_slow(c);
        return t;
    }();
    return table;
}

inline std::uint8_t classify(char32_t c)
{
    if (c < SIMPLE_LIMIT) return simple_classes()[c];
    if (c > 0x10FFFF) return OTHER;
    return classify_slow(c);
}

struct Match {
    Interval interval;
    bool simple; // every code point below SIMPLE_LIMIT
};

std::optional<Match> find_word(std::u32string_view text, std::size_t from)
{
    const auto& table = simple_classes();
    const std::size_t n = text.size();
    std::size_t i = from;
    while (i < n) {
        const char32_t c = text[i];
        if ((c < SIMPLE_LIMIT ? table[c] : classify(c)) == LETTER) break;
        ++i;
    }
    if (i >= n) return std::nullopt;
    const std::size_t start = i;
    bool simple = text[i] < SIMPLE_LIMIT;
    for (++i; i < n; ++i) {
        const char32_t c = text[i];
        if (c < SIMPLE_LIMIT) {
            if (table[c] == OTHER) break;
        } else {
            if (classify(c) == OTHER) break;
            simple = false;
        }
    }
    return Match{{start, i}, simple};
}

inline std::size_t emphasised_count(std::size_t length, int percent)
{
    return (length * static_cast<std::size_t>(percent) + 99) / 100;
}

std::optional<std::size_t> emphasis_length(std::u32string_view word, bool simple, const Options& options)
{
    const auto min_length = static_cast<std::size_t>(options.min_length());
    if (simple) {
        if (word.size() < min_length) return std::nullopt;
        return emphasised_count(word.size(), options.percent());
    }
    const std::size_t length = GRAPHEMES.count(word);
    if (length < min_length) return std::nullopt;
    return GRAPHEMES.end_of(word, emphasised_count(length, options.percent()));
}

} // namespace

Options::Options(int percent, int min_length) : percent_(percent), min_length_(min_length)
{
    if (percent < MIN_PERCENT || percent > MAX_PERCENT)
        throw InvalidArgument("El porcentaje debe estar entre 20 y 70.");
    if (min_length < MIN_LENGTH || min_length > MAX_LENGTH)
        throw InvalidArgument("La longitud mínima debe estar entre 1 y 100.");
}

bool WordPattern::is_letter(char32_t c) { return classify(c) == LETTER; }

bool WordPattern::is_letter_or_mark(char32_t c) { return classify(c) != OTHER; }

std::optional<Interval> WordPattern::find(std::u32string_view text, std::size_t from) const
{
    if (auto match = find_word(text, from)) return match->interval;
    return std::nullopt;
}

std::optional<std::size_t> emphasis_length(std::u32string_view word, const Options& options)
{
    bool simple = true;
    for (char32_t c : word) simple = simple && c < SIMPLE_LIMIT;
    return emphasis_length(word, simple, options);
}

std::optional<Interval> PrefixScanner::next()
{
    while (auto match = find_word(text_, pos_)) {
        const auto [start, end] = match->interval;
        pos_ = end;
        if (auto length = emphasis_length(text_.substr(start, end - start), match->simple, options_))
            return Interval{start, start + *length};
    }
    pos_ = text_.size();
    return std::nullopt;
}

std::optional<Segment> SegmentScanner::next()
{
    if (!pending_) pending_ = prefixes_.next();
    if (pending_) {
        const Interval interval = *pending_;
        if (interval.start > pos_) {
            Segment plain{text_.substr(pos_, interval.start - pos_), false};
            pos_ = interval.start;
            return plain;
        }
        pending_.reset();
        pos_ = interval.end;
        return Segment{text_.substr(interval.start, interval.end - interval.start), true};
    }
    if (pos_ < text_.size()) {
        Segment plain{text_.substr(pos_), false};
        pos_ = text_.size();
        return plain;
    }
    return std::nullopt;
}

Prefixes prefixes(std::u32string_view text, const Options& options)
{
    return Prefixes(PrefixScanner(text, options));
}

Segments segments(std::u32string_view text, const Options& options)
{
    return Segments(SegmentScanner(text, options));
}


std::string preview_html(std::u32string_view text, const Options& options, std::string_view open)
{
    std::string out(open);
    out.reserve(text.size() + text.size() / 4 + 64);
    for (const Segment& segment : segments(text, options)) {
        if (segment.bold) out += "<b>";
        append_html_escaped(out, segment.chunk);
        if (segment.bold) out += "</b>";
    }
    out += PREVIEW_CLOSE;
    return out;
}

} // namespace vorlin
