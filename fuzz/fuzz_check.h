#pragma once

// What a fuzz target asserts besides the sanitizers: a property of the
// parser's output that must hold for every input it accepts. A failure
// aborts, so that libFuzzer keeps the input and the replay test fails.

#include <cstdio>
#include <cstdlib>

namespace vorlin::fuzz {

inline void require(bool holds, const char* what)
{
    if (holds) return;
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    std::abort();
}

} // namespace vorlin::fuzz
