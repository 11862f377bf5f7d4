// Throughput of the emphasis rule beside a floor that only decodes UTF-8 and
// looks up each code point's general category.

#include "bench_text.h"

#include "core/utf8.h"
#include "core/emphasis.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// Returns the shortest wall time of the rounds, the one least disturbed by other load on the
// machine. Zero rounds would return the starting 1e9.
template <class Work>
double best_seconds(int rounds, Work work)
{
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// A volatile store must be performed, so the compiler cannot discard the loops whose totals end
// here.
volatile std::size_t sink;

} // namespace

int main(int argc, char** argv)
{
    const std::string text = vorlin::bench::prose(argc, argv, 1 << 20);
    const double mb = static_cast<double>(text.size()) / (1 << 20);

    const double floor = best_seconds(10, [&] {
        const auto* s = reinterpret_cast<const uint8_t*>(text.data());
        const auto length = static_cast<int32_t>(text.size());
        std::size_t letters = 0;
        // U8_NEXT moves i past each sequence, one to four bytes for valid text, so the loop header
        // has no increment.
        for (int32_t i = 0; i < length;) {
            UChar32 c;
            U8_NEXT(s, i, length, c);
            letters += (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
        }
        sink = letters;
    });

    std::size_t count = 0;
    // Decoding stays inside the timed work because the floor decodes too; the cost of building the
    // u32string is therefore counted here.
    const double rule = best_seconds(10, [&] {
        const std::u32string decoded = *vorlin::decode_utf8(text);
        // Reset so that the total covers one round. It sums interval ends, which makes it useless
        // as a word count.
        count = 0;
        for (const vorlin::Interval& interval : vorlin::prefixes(decoded, vorlin::Options())) count += interval.end;
        sink = count;
    });

    // A separate untimed pass counts the intervals, keeping that work out of the measurement.
    std::size_t intervals = 0;
    const std::u32string decoded = *vorlin::decode_utf8(text);
    for ([[maybe_unused]] const vorlin::Interval& interval : vorlin::prefixes(decoded, vorlin::Options())) ++intervals;

    std::printf("text: %.2f MB, %zu emphasised words\n", mb, intervals);
    std::printf("floor (decode + general category): %8.1f MB/s\n", mb / floor);
    std::printf("prefixes (decode + rule):          %8.1f MB/s\n", mb / rule);
    // Divides times, not speeds: 0.03 s against a floor of 0.01 s prints 3.00, so a higher figure
    // means a slower rule.
    std::printf("ratio prefixes/floor time:         %8.2f x\n", rule / floor);
    return 0;
}
