#include "pdf/page_watch.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace vorlin::pdf {

namespace {

using Clock = std::chrono::steady_clock;

struct Watch {
    std::once_flag started;
    PageOverrun handler;
    Clock::duration limit{};
    std::atomic<int> page{-1};                // -1: nothing armed
    std::atomic<Clock::rep> deadline{0};
};

Watch& watch()
{
    static Watch instance;
    return instance;
}

} // namespace

void watch_pages(PageOverrun handler, std::chrono::milliseconds limit)
{
    Watch& w = watch();
    std::call_once(w.started, [&] {
        w.handler = std::move(handler);
        w.limit = limit;
        std::thread([&w] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                const int page = w.page.load();
                if (page >= 0 && Clock::now().time_since_epoch().count() > w.deadline.load()) {
                    std::string message;
                    try {
                        message = page_overrun_message(page);
                    } catch (...) {
                        // Out of memory: the handler ends the worker all the same.
                    }
                    w.handler(message);
                    return;
                }
            }
        }).detach();
    });
}

PageGuard::PageGuard(int index)
{
    Watch& w = watch();
    if (!w.handler) return;
    w.deadline = (Clock::now() + w.limit).time_since_epoch().count();
    w.page = index;
}

PageGuard::~PageGuard() { watch().page = -1; }

std::string page_overrun_message(int index)
{
    return "La página " + std::to_string(index + 1) +
           " tardó demasiado en analizarse. Divide el documento o quita esa página.";
}

} // namespace vorlin::pdf
