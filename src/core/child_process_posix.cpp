#include "core/child_process.h"

#include "core/file_descriptor.h"
#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace vorlin {

int start_child(const ChildStart& start, long& pid)
{
    std::vector<char*> argv;
    for (const std::string& argument : start.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (start.environment) {
        for (const std::string& entry : *start.environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }

    // Descriptors given for the child are moved above those the actions set
    // (one made while the standard streams were closed would be overwritten
    // by them, and one duplicated onto itself would keep its close-on-exec
    // flag); the copies close on exec, only their duplicates stay open.
    const auto above = [](int fd) { return FileDescriptor(fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, LIFELINE_FD + 1)); };
    const FileDescriptor output = above(start.output);
    const FileDescriptor lifeline = above(start.lifeline);
    if ((start.output >= 0 && output.fd < 0) || (start.lifeline >= 0 && lifeline.fd < 0)) return errno;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output.fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, output.fd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (lifeline.fd >= 0) posix_spawn_file_actions_adddup2(&actions, lifeline.fd, LIFELINE_FD);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (start.own_session) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t started = 0;
    const int error = posix_spawn(&started, argv[0], &actions, &attributes, argv.data(),
                                  start.environment ? envp.data() : environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error == 0) pid = started;
    return error;
}

DetachedChild::DetachedChild(const std::vector<std::string>& arguments)
{
    // Both ends close on exec: only the child's copy at LIFELINE_FD stays
    // open in it, and no other child of this process holds the writing end.
    int lifeline[2];
    if (pipe2(lifeline, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    const FileDescriptor reading(lifeline[0]);
    FileDescriptor writing(lifeline[1]);
    const ChildStart start{arguments, environment_with(LIFELINE_VARIABLE, std::to_string(LIFELINE_FD)), -1,
                           reading.fd, true};
    if (const int error = start_child(start, pid_))
        throw std::system_error(error, std::generic_category(), "posix_spawn " + arguments[0]);
    lifeline_ = std::move(writing);
}

DetachedChild::~DetachedChild()
{
    try {
        stop();
    } catch (...) {
        // A child that outlives the wait cannot be helped here.
    }
    // The lifeline closes with this object, after the stop: that also tells
    // a child that would not end that its owner has let it go.
}

bool DetachedChild::running()
{
    if (ended_) return false;
    // Looked at without reaping: while the ended child is not reaped its
    // group id cannot be reused, so what it started (the OCR engine) is
    // killed with certainty before the child is reaped.
    siginfo_t info{};
    const int looked = waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (looked == 0 && info.si_pid == pid_t(pid_)) {
        kill(-pid_t(pid_), SIGKILL);
        waitpid(pid_t(pid_), nullptr, 0);
        ended_ = true;
    } else if (looked != 0 && errno == ECHILD) { // errno only means something after a failure
        ended_ = true;
    }
    return !ended_;
}

void DetachedChild::stop(std::chrono::milliseconds wait)
{
    if (gave_up_ || !running()) return;
    if (kill(-pid_t(pid_), SIGKILL) != 0 && errno != ESRCH) {
        if (errno != EPERM || running())
            throw std::system_error(errno, std::generic_category(), "kill worker group");
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            gave_up_ = true;
            throw std::runtime_error("the PDF worker did not end");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void watch_lifeline(std::function<void()> gone)
{
    const char* value = getenv(LIFELINE_VARIABLE);
    if (!value || std::to_string(LIFELINE_FD) != value) return;
    struct stat status{};
    if (fstat(LIFELINE_FD, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
    // What this child starts (the OCR engine) neither holds the lifeline nor
    // is told about it.
    fcntl(LIFELINE_FD, F_SETFD, FD_CLOEXEC);
    unsetenv(LIFELINE_VARIABLE);
    std::thread([gone = std::move(gone)] {
        // The owner never writes: the pipe only ever reads its end.
        for (;;) {
            pollfd watched{LIFELINE_FD, POLLIN, 0};
            const int ready = poll(&watched, 1, -1);
            if (ready < 0 && errno == EINTR) continue;
            char byte;
            if (ready > 0 && (watched.revents & POLLIN) && read(LIFELINE_FD, &byte, 1) > 0) continue;
            break;
        }
        try {
            gone();
        } catch (...) {
            end_group(); // without its folder rather than not at all
        }
    }).detach();
}

void end_group_and_remove(const std::filesystem::path& folder)
{
    const pid_t group = getpgrp();
    const bool leader = group == getpid();
    const std::string path = folder.string(); // made before fork: the helper only calls what is safe there
    int ready[2];
    if (leader && !path.empty() && pipe2(ready, O_CLOEXEC) == 0) {
        const FileDescriptor told(ready[0]);
        FileDescriptor telling(ready[1]);
        const pid_t helper = fork();
        if (helper == 0) {
            // Out of the group before it is killed; then wait (at most a
            // second) until every member has ended, so that nothing writes
            // into the folder while it is removed.
            setsid();
            const char done = 1;
            if (write(telling.fd, &done, 1) != 1) _exit(1);
            for (int i = 0; i < 500 && (kill(-group, 0) == 0 || errno == EPERM); ++i) {
                const timespec pause{0, 2'000'000};
                nanosleep(&pause, nullptr);
            }
            execl("/bin/rm", "rm", "-rf", "--", path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        telling = FileDescriptor();
        char done = 0;
        if (helper > 0)
            while (read(told.fd, &done, 1) < 0 && errno == EINTR) {}
    }
    kill(leader ? -group : getpid(), SIGKILL);
    _exit(1); // not reached
}

bool process_alive(long pid)
{
    if (pid <= 0 || pid != long(pid_t(pid))) return false;
    if (kill(pid_t(pid), 0) == 0) return true;
    return errno == EPERM;
}

} // namespace vorlin
