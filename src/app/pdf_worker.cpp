#include "app/pdf_worker.h"

#include "core/child_process.h"
#include "core/errors.h"
#include "core/file_descriptor.h"
#include "core/limits.h"
#include "core/pdf_job_protocol.h"
#include "pdf/page_watch.h"
#include "pdf/worker_job.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vorlin::pdf_worker {

namespace fs = std::filesystem;

nlohmann::json execute(const nlohmann::json& job)
{
    const nlohmann::ordered_json result = pdf::run_job(job.get<PdfJobFile>());
    return nlohmann::json(result);
}

namespace {

// Built with the address sanitizer (by gcc or clang).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool ADDRESS_SANITIZER = true;
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif

// The worker's address space is bounded (what it starts, the OCR engine,
// inherits the bound). Not under the address sanitizer, whose shadow memory
// takes terabytes of address space.
// The bound in force once bound_memory ran (0: none).
std::uint64_t memory_bound = 0;

void bound_memory()
{
    if (ADDRESS_SANITIZER) return;
#ifndef _WIN32
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0) return;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= MAX_WORKER_MEMORY) {
        memory_bound = limit.rlim_cur;
        return;
    }
    limit.rlim_cur = MAX_WORKER_MEMORY;
    if (setrlimit(RLIMIT_AS, &limit) == 0) memory_bound = MAX_WORKER_MEMORY;
#endif
}

#ifndef _WIN32
// Whether this process came within a slice of its memory bound at some
// moment (its peak address space, from /proc/self/status): then a failure is
// the bound's, whatever form it took. Safe in a signal handler: system calls
// and a static buffer only.
bool met_memory_bound()
{
    if (memory_bound == 0) return false;
    static char status[4096];
    std::size_t size = 0;
    {
        const FileDescriptor in(open("/proc/self/status", O_RDONLY | O_CLOEXEC));
        if (in.fd < 0) return false;
        while (size < sizeof status - 1) {
            const ssize_t n = read(in.fd, status + size, sizeof status - 1 - size);
            if (n <= 0) break;
            size += std::size_t(n);
        }
    }
    status[size] = '\0';
    const char* at = std::strstr(status, "VmPeak:");
    if (!at) return false;
    at += 7;
    while (*at == ' ' || *at == '\t') ++at;
    std::uint64_t kib = 0;
    for (; *at >= '0' && *at <= '9'; ++at) kib = kib * 10 + std::uint64_t(*at - '0');
    constexpr std::uint64_t SLICE = 64ull << 20;
    return kib * 1024 + SLICE >= memory_bound;
}

// What a crash leaves behind: the generic report or the memory bound's,
// made before any page is read, since a handler may only write bytes it
// already has.
std::string crash_file;
std::string crash_report;
std::string memory_report;
pid_t crash_group = 0;                      // what ends on a crash: our group when we lead it, else us
volatile sig_atomic_t report_written = 0;   // the job's own report stands
std::atomic<pid_t> crashing{0};             // the thread whose crash is being reported
static_assert(std::atomic<pid_t>::is_always_lock_free, "the crash handler needs a lock-free atomic");

// Writes `bytes` as the new file `file`; a file the disk would not take
// whole is removed again, so that the runner finds no report rather than
// half of one (and then asks the disk itself).
void write_report(const char* file, int flags, const std::string& bytes)
{
    const FileDescriptor out(open(file, O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600));
    if (out.fd < 0) return;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(out.fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) break;
        written += std::size_t(n);
    }
    if (written < bytes.size()) unlink(file);
}

extern "C" void on_crash(int)
{
    // An allocation refused just before (PDFium ends the process when one
    // fails) leaves its errno.
    const bool refused = errno == ENOMEM;
    const auto self = pid_t(syscall(SYS_gettid));
    pid_t none = 0;
    if (!crashing.compare_exchange_strong(none, self)) {
        // Another thread reports, and ends us all; a crash while reporting
        // ends at once, with the engines.
        if (none == self) {
            kill(crash_group, SIGKILL);
            _exit(1);
        }
        for (;;) pause();
    }
    if (report_written) _exit(1);
    const bool memory = refused || met_memory_bound();
    write_report(crash_file.c_str(), O_TRUNC, memory ? memory_report : crash_report);
    kill(crash_group, SIGKILL); // with its engines, when it leads their group
    _exit(1);
}
#endif

std::string report_bytes(const std::string& message)
{
    return nlohmann::ordered_json(PdfJobReport{std::nullopt, message}).dump(-1, ' ', true);
}

// PDFium ends the process when an allocation fails (the memory bound
// reached by a crafted image); that, and any other crash while a page is
// read, still reports its sentence instead of leaving none. Not under the
// address sanitizer, which reports crashes itself.
void report_crashes([[maybe_unused]] const fs::path& report_file)
{
    if (ADDRESS_SANITIZER) return;
#ifndef _WIN32
    crash_file = report_file.string();
    crash_group = getpgrp() == getpid() ? -getpid() : getpid();
    // Its own stack on this thread (where PDFium runs), so that running out
    // of stack there is reported as well.
    static char stack[64 * 1024];
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = sizeof stack;
    sigaltstack(&alternate, nullptr);
    struct sigaction action{};
    action.sa_handler = on_crash;
    action.sa_flags = int(SA_ONSTACK);
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGTRAP, SIGABRT, SIGFPE}) sigaction(signal, &action, nullptr);
#endif
}

// PAGE_LIMIT, or a shorter one in milliseconds from VORLIN_PAGE_LIMIT_MS
// (tests).
std::chrono::milliseconds page_limit()
{
    if (const char* value = std::getenv("VORLIN_PAGE_LIMIT_MS")) {
        char* end = nullptr;
        const long ms = std::strtol(value, &end, 10);
        if (end != value && *end == '\0' && ms > 0 && ms < PAGE_LIMIT.count() * 1000) return std::chrono::milliseconds(ms);
    }
    return PAGE_LIMIT;
}

} // namespace

int main(const fs::path& job_file)
{
    bound_memory();
    // A worker whose owner is gone (killed, crashed, logged out) ends at once
    // with its engines and leaves no job folder (it holds the user's pages).
    const fs::path folder = job_file.parent_path();
    watch_lifeline([folder] { end_group_and_remove(folder); });
    const fs::path report_file = job_file.parent_path() / REPORT_FILE;
#ifndef _WIN32
    crash_report = report_bytes(GENERIC);
    memory_report = report_bytes(TOO_LARGE);
#endif
    report_crashes(report_file);
    // A page past its limit cannot be interrupted inside PDFium: its
    // sentence is reported and the worker ends with its engines.
    pdf::watch_pages(
        [report_file](const std::string& message) {
            try {
                if (!message.empty()) write_protocol_file(report_file, PdfJobReport{std::nullopt, message});
            } catch (...) {
                // The runner then says that the worker ended without a report.
            }
            end_group();
        },
        page_limit());
    PdfJobReport report;
    try {
        std::ifstream in(job_file, std::ios::binary);
        if (!in) throw std::runtime_error("no job file");
        std::ostringstream text;
        text << in.rdbuf();
        report.result = pdf::run_job(nlohmann::json::parse(text.str()).get<PdfJobFile>());
    } catch (const ConversionError& error) {
        report.message = error.what();
    } catch (const std::bad_alloc&) {
        report.message = TOO_LARGE;
    } catch (...) {
        report.message = GENERIC;
    }
#ifndef _WIN32
    // A failure PDFium reports as damage may be an allocation it was refused.
    if (report.message == GENERIC && met_memory_bound()) report.message = TOO_LARGE;
#endif

    try {
        write_protocol_file(report_file, report);
    } catch (...) {
        // Memory may still be short: the sentence's bytes go out without
        // another allocation, or not at all.
        std::error_code ignored;
        fs::remove(report_file, ignored);
#ifndef _WIN32
        if (!report.result && (report.message == GENERIC || report.message == TOO_LARGE))
            write_report(report_file.c_str(), O_EXCL, report.message == TOO_LARGE ? memory_report : crash_report);
        report_written = 1;
#endif
        return 1;
    }
#ifndef _WIN32
    report_written = 1;
#endif
    return report.result ? 0 : 1;
}

} // namespace vorlin::pdf_worker
