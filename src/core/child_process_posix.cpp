#include "core/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace vorlin {

DetachedChild::DetachedChild(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A new session: the child leads a process group whose id is its pid.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::system_error(error, std::generic_category(), "posix_spawn " + arguments[0]);
    pid_ = pid;
}

DetachedChild::~DetachedChild()
{
    try {
        stop();
    } catch (...) {
        // A child that outlives the wait cannot be helped here.
    }
}

bool DetachedChild::running()
{
    if (ended_) return false;
    // Looked at without reaping: while the ended child is not reaped its
    // group id cannot be reused, so what it started (the OCR engine) is
    // killed with certainty before the child is reaped.
    siginfo_t info{};
    if (waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_t(pid_)) {
        kill(-pid_t(pid_), SIGKILL);
        waitpid(pid_t(pid_), nullptr, 0);
        ended_ = true;
    } else if (errno == ECHILD) {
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

bool process_alive(long pid)
{
    if (pid <= 0 || pid != long(pid_t(pid))) return false;
    if (kill(pid_t(pid), 0) == 0) return true;
    return errno == EPERM;
}

} // namespace vorlin
