#include "core/process.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vorlin {
namespace {

TEST(Process, OutputStatusAndLimits)
{
    const ProcessResult echo = run_process({{"/bin/sh", "-c", "printf 'Rotate: 90'; exit 4"}, std::nullopt, true});
    EXPECT_EQ(echo.output, "Rotate: 90");
    EXPECT_EQ(echo.status, 4);
    EXPECT_FALSE(echo.timed_out);

    const ProcessResult env = run_process(
        {{"/bin/sh", "-c", "printf \"$OMP_THREAD_LIMIT\""}, environment_with("OMP_THREAD_LIMIT", "2"), true});
    EXPECT_EQ(env.output, "2");

    // A child that never stops writing is still killed at its limit.
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult chatty =
        run_process({{"/bin/sh", "-c", "yes"}, std::nullopt, true, std::chrono::milliseconds(300)});
    EXPECT_TRUE(chatty.timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_LE(chatty.output.size(), (1u << 20) + 4096);

    const ProcessResult silent = run_process({{"/bin/sleep", "5"}, std::nullopt, false, std::chrono::milliseconds(200)});
    EXPECT_TRUE(silent.timed_out);
    EXPECT_THROW(run_process({{"/nonexistent/engine"}}), std::system_error);
}

} // namespace
} // namespace vorlin
