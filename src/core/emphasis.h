#pragma once

// The emphasis rule: a word is a letter followed by letters or combining
// marks; if it has at least `min_length` grapheme clusters, its first
// ceil(length * percent / 100) clusters are emphasised. Positions are
// code-point offsets into the caller's text, intervals half open.

#include "core/scan_range.h"
#include "core/utf8.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlin {

struct Interval {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const Interval&, const Interval&) = default;
};

// Validated, immutable emphasis settings. Throws InvalidArgument when a field
// is outside its range (percent is tested first).
class Options {
public:
    static constexpr int MIN_PERCENT = 20;
    static constexpr int MAX_PERCENT = 70;
    static constexpr int MIN_LENGTH = 1;
    static constexpr int MAX_LENGTH = 100;
    static constexpr int DEFAULT_PERCENT = 40;
    static constexpr int DEFAULT_LENGTH = 1;

    explicit Options(int percent = DEFAULT_PERCENT, int min_length = DEFAULT_LENGTH);

    int percent() const { return percent_; }
    int min_length() const { return min_length_; }
    friend bool operator==(const Options&, const Options&) = default;

private:
    int percent_;
    int min_length_;
};

// The word pattern: one character of general category L followed by any
// number of characters of category L or M; leftmost, longest, non-overlapping.
class WordPattern {
public:
    // The first word that starts at or after `from`.
    std::optional<Interval> find(std::u32string_view text, std::size_t from = 0) const;

    static bool is_letter(char32_t c);
    static bool is_letter_or_mark(char32_t c);
};

// Extended grapheme clusters (UAX #29, as implemented by ICU).
class GraphemePattern {
public:
    // Offsets of the end of every cluster of `text`, ascending; the last is text.size().
    std::vector<std::size_t> boundaries(std::u32string_view text) const;
    std::size_t count(std::u32string_view text) const;
    // End offset of the n-th cluster (n >= 1); text.size() when there are fewer.
    std::size_t end_of(std::u32string_view text, std::size_t n) const;
};

inline constexpr WordPattern WORDS{};
inline constexpr GraphemePattern GRAPHEMES{};

// Length within `word` (a whole match of WORDS) of its emphasised prefix, or
// nothing when the word is shorter than `min_length` clusters.
std::optional<std::size_t> emphasis_length(std::u32string_view word, const Options& options);

class PrefixScanner {
public:
    PrefixScanner(std::u32string_view text, const Options& options) : text_(text), options_(options) {}
    std::optional<Interval> next();

private:
    std::u32string_view text_;
    Options options_;
    std::size_t pos_ = 0;
};

struct Segment {
    std::u32string_view chunk;
    bool bold = false;
};

class SegmentScanner {
public:
    SegmentScanner(std::u32string_view text, const Options& options) : text_(text), prefixes_(text, options) {}
    std::optional<Segment> next();

private:
    std::u32string_view text_;
    PrefixScanner prefixes_;
    std::optional<Interval> pending_;
    std::size_t pos_ = 0;
};

using Prefixes = ScanRange<PrefixScanner>;
using Segments = ScanRange<SegmentScanner>;

// Lazily produces the emphasised intervals of `text`, ascending, at most one
// per word. `text` must outlive the range.
Prefixes prefixes(std::u32string_view text, const Options& options);

// Lazily produces the non-empty chunks of `text` in order, each marked bold
// when it is an emphasised interval; joined they give back `text`.
Segments segments(std::u32string_view text, const Options& options);

inline constexpr std::string_view PREVIEW_OPEN = R"(<div style="white-space:pre-wrap;line-height:1.7">)";
inline constexpr std::string_view PREVIEW_CLOSE = "</div>";

// The emphasised preview fragment: the escaped text with bold chunks in <b>.
std::string preview_html(std::u32string_view text, const Options& options, std::string_view open = PREVIEW_OPEN);

} // namespace vorlin
