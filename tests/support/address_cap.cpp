#include "support/address_cap.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define VORLIN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORLIN_ASAN 1
#endif
#endif

namespace vorlin::test {

void cap_address_space(std::size_t bytes)
{
#ifndef VORLIN_ASAN
    const rlimit limit{bytes, bytes};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
#else
    (void)bytes;
#endif
}

void cap_address_growth(std::size_t bytes)
{
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    ASSERT_GT(pages, 0u);
    cap_address_space(pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + bytes);
}

} // namespace vorlin::test
