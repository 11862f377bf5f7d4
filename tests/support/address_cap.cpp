#include "support/address_cap.h"

#include <sys/resource.h>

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

} // namespace vorlin::test
