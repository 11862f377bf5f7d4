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
//
// On POSIX every child of the engine starts in start_child(), DetachedChild's
// and run_process()'s (core/process.h) alike.

#ifndef _WIN32
#include "core/file_descriptor.h"
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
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
    FileDescriptor lifeline_; // the pipe's writing end, closed once the child has ended
#endif
};

#ifndef _WIN32
// How start_child() starts a program.
struct ChildStart {
    std::vector<std::string> arguments;                  // arguments[0] is the executable path
    std::optional<std::vector<std::string>> environment; // "NAME=value"; none: the parent's own
    int output = -1;          // the descriptor that becomes its standard output; -1: the null device
    int lifeline = -1;        // the descriptor that becomes its LIFELINE_FD; -1: none
    bool own_session = false; // a new session: it leads a process group whose id is its pid
};

// Starts a program without a shell: standard input and standard error on
// the null device, standard output as `output` says, the lifeline when
// given. Returns 0 and sets `pid`, or returns the error number.
int start_child(const ChildStart& start, long& pid);
#endif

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
