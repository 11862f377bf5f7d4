#pragma once

// The one place that knows how each platform starts a child that can be
// killed with everything it started: on POSIX a new session (so the child
// leads a process group of its own), on Windows a new process group without
// a console window, killed as a tree with the system's taskkill.

#include <chrono>
#include <string>
#include <vector>

namespace vorlin {

class DetachedChild {
public:
    // Starts arguments[0] with the arguments, standard streams on the null
    // device. Throws std::system_error when it cannot be started.
    explicit DetachedChild(const std::vector<std::string>& arguments);
    ~DetachedChild(); // stop()
    DetachedChild(const DetachedChild&) = delete;
    DetachedChild& operator=(const DetachedChild&) = delete;

    long pid() const { return pid_; }

    // Whether the child is still running; reaps it once it has ended.
    bool running();

    // Kills the child's whole group or tree and waits for it, at most
    // `wait`; nothing when it has already ended. Throws std::runtime_error
    // when it is still there after the wait, or when it cannot be killed.
    void stop(std::chrono::milliseconds wait = std::chrono::seconds(10));

private:
    long pid_ = 0;
    bool ended_ = false;
    bool gave_up_ = false; // a stop that timed out is not tried again
#ifdef _WIN32
    void* process_ = nullptr; // HANDLE
#endif
};

// Whether a process with this id runs (possibly under another user).
bool process_alive(long pid);

} // namespace vorlin
