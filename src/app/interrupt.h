#pragma once

namespace vorlin::cli {

// While alive, Ctrl+C (SIGINT) and SIGTERM request cancellation instead of
// ending the process, so that conversions stop cleanly between steps.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    bool requested() const;
};

} // namespace vorlin::cli
