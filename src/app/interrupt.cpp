#include "app/interrupt.h"

#include <csignal>

namespace vorlin::cli {
namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void on_interrupt(int) { interrupted = 1; }

using Handler = void (*)(int);
Handler previous_int = SIG_DFL;
Handler previous_term = SIG_DFL;

} // namespace

InterruptGuard::InterruptGuard()
{
    interrupted = 0;
    previous_int = std::signal(SIGINT, on_interrupt);
    previous_term = std::signal(SIGTERM, on_interrupt);
}

InterruptGuard::~InterruptGuard()
{
    std::signal(SIGINT, previous_int);
    std::signal(SIGTERM, previous_term);
}

bool InterruptGuard::requested() const { return interrupted != 0; }

} // namespace vorlin::cli
