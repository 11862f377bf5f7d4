#include "core/emphasis.h"

#include <unicode/ubrk.h>
#include <unicode/utf16.h>

#include <memory>
#include <stdexcept>

namespace vorlin {
namespace {

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// ICU break iterators are not thread-safe, so each thread keeps its own.
UBreakIterator* character_breaks()
{
    thread_local std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator = [] {
        static const UChar empty[1] = {0};
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator* opened = ubrk_open(UBRK_CHARACTER, "", empty, 0, &status);
        if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
        return std::unique_ptr<UBreakIterator, BreakIteratorCloser>(opened);
    }();
    return iterator.get();
}

// Calls `on_end(offset)` with the code-point offset of each cluster end, in
// order, until it returns false.
template <class OnEnd>
void for_each_cluster_end(std::u32string_view text, OnEnd on_end)
{
    if (text.empty()) return;
    std::u16string units;
    units.reserve(text.size() + 8);
    for (char32_t c : text) {
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x10000) {
            units.push_back(static_cast<char16_t>(c));
        } else {
            units.push_back(static_cast<char16_t>(U16_LEAD(c)));
            units.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        }
    }
    UBreakIterator* breaks = character_breaks();
    UErrorCode status = U_ZERO_ERROR;
    ubrk_setText(breaks, reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(units.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));

    // Walk units and code points together to translate unit offsets.
    std::size_t unit = 0;
    std::size_t point = 0;
    ubrk_first(breaks);
    for (int32_t end = ubrk_next(breaks); end != UBRK_DONE; end = ubrk_next(breaks)) {
        while (unit < static_cast<std::size_t>(end)) {
            unit += U16_IS_LEAD(units[unit]) && unit + 1 < units.size() && U16_IS_TRAIL(units[unit + 1]) ? 2u : 1u;
            ++point;
        }
        if (!on_end(point)) return;
    }
}

} // namespace

std::vector<std::size_t> GraphemePattern::boundaries(std::u32string_view text) const
{
    std::vector<std::size_t> ends;
    for_each_cluster_end(text, [&](std::size_t end) {
        ends.push_back(end);
        return true;
    });
    return ends;
}

std::size_t GraphemePattern::count(std::u32string_view text) const
{
    std::size_t n = 0;
    for_each_cluster_end(text, [&](std::size_t) {
        ++n;
        return true;
    });
    return n;
}

std::size_t GraphemePattern::end_of(std::u32string_view text, std::size_t n) const
{
    std::size_t result = text.size();
    std::size_t seen = 0;
    for_each_cluster_end(text, [&](std::size_t end) {
        if (++seen < n) return true;
        result = end;
        return false;
    });
    return result;
}

} // namespace vorlin
