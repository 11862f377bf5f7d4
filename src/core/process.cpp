#include "core/process.h"

#include "core/child_process.h"
#include "core/file_descriptor.h"
#include "core/limits.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace vorlin {
namespace {

// Captured output beyond this is dropped (the caller reads a few lines).

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Owns a started child: kills and reaps it unless it was waited for.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int ignored;
        while (waitpid(pid_, &ignored, 0) < 0 && errno == EINTR) {}
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The exit status once the child has ended, or nothing while it runs.
    std::optional<int> poll_status()
    {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == 0) return std::nullopt;
        if (done < 0 && errno == EINTR) return std::nullopt;
        pid_ = 0;
        if (done < 0) return -1; // lost: never report success
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_;
};

} // namespace

std::vector<std::string> environment_with(const std::string& name, const std::string& value)
{
    std::vector<std::string> out;
    const std::string prefix = name + "=";
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) out.emplace_back(*entry);
    out.push_back(prefix + value);
    return out;
}

ProcessResult run_process(const ProcessSpec& spec)
{
    FileDescriptor read_end, write_end;
    if (spec.capture_output) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
        read_end = FileDescriptor(fds[0]);
        write_end = FileDescriptor(fds[1]);
    }

    long pid = 0;
    if (const int error = start_child({spec.arguments, spec.environment, write_end.fd, -1, false}, pid))
        throw std::system_error(error, std::generic_category(), "spawn " + spec.arguments[0]);
    Child child{pid_t(pid)};
    write_end = FileDescriptor();

    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + spec.limit;
    // Reads what the pipe holds, waiting up to wait_ms: 1 read, 0 nothing yet,
    // -1 end of output (the pipe is then closed).
    const auto drain = [&](int wait_ms) {
        pollfd p{read_end.fd, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0) return 0;
        char buffer[4096];
        const ssize_t n = read(read_end.fd, buffer, sizeof buffer);
        if (n <= 0) {
            read_end = FileDescriptor();
            return -1;
        }
        if (result.output.size() < MAX_CHILD_OUTPUT) result.output.append(buffer, static_cast<std::size_t>(n));
        return 1;
    };
    while (true) {
        if (read_end.fd >= 0)
            drain(20);
        else
            usleep(5'000);
        if (const auto status = child.poll_status()) {
            // What the child wrote just before it ended is still in the pipe.
            while (read_end.fd >= 0 && drain(0) == 1) {}
            result.status = *status;
            return result;
        }
        if (spec.limit.count() > 0 && std::chrono::steady_clock::now() > deadline) {
            result.timed_out = true;
            return result; // the Child owner kills and reaps
        }
    }
}

} // namespace vorlin
