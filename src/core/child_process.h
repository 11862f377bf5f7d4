#pragma once

// The one place that knows how each platform starts a child that can be
// killed with everything it started: on POSIX a new session (so the child
// leads a process group of its own), on Windows a new process group without
// a console window inside a job object that only this object holds, so that
// the tree ends with the job (closed by the system when the owner dies).
//
// On POSIX the child also gets a lifeline: descriptor LIFELINE_FD (named in
// the environment variable LIFELINE_VARIABLE) is the reading end of a pipe
// whose writing end only this object holds. When the owner dies in any way
// (killed, crashed, logged out), the kernel closes that end and the child
// reads the end of the pipe at once; see watch_lifeline().

#include <chrono>
#include <filesystem>
#include <functional>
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
    void* job_ = nullptr;     // HANDLE of the job object that holds the tree
#else
    int lifeline_ = -1; // the pipe's writing end, closed once the child has ended
#endif
};

inline constexpr int LIFELINE_FD = 3;
inline constexpr const char* LIFELINE_VARIABLE = "VORLIN_LIFELINE_FD";

// In a child started by DetachedChild: a thread that waits on the lifeline
// and, when the owner is gone, calls `gone` (which should end the child).
// Nothing in a process started any other way. POSIX only.
void watch_lifeline(std::function<void()> gone);

// For a child whose owner is gone: kills its whole process group (itself and
// everything it started) and removes `folder` once the group has ended, from
// a helper outside the group. Only a group leader kills its group; any other
// process only itself. POSIX only.
[[noreturn]] void end_group_and_remove(const std::filesystem::path& folder);
[[noreturn]] inline void end_group() { end_group_and_remove({}); }

// Whether a process with this id runs (possibly under another user).
bool process_alive(long pid);

} // namespace vorlin
