// Windows branch of the detached child: compiled by the Windows build, and
// syntax-checked with mingw-w64 by the test script on Linux.

#include "core/child_process.h"

#include <windows.h>

#include <stdexcept>
#include <system_error>
#include <thread>

namespace vorlin {

namespace {

std::wstring widen(const std::string& text)
{
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(std::size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), length);
    return out;
}

// One argument quoted for CommandLineToArgvW.
std::wstring quoted(const std::wstring& argument)
{
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

HANDLE null_device(DWORD access)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
}

// Starts a program without a window, its streams on NUL; returns the process
// (and its main thread when `keep_thread`, else closed).
PROCESS_INFORMATION start(const std::wstring& program, std::wstring command_line, DWORD flags,
                          bool keep_thread = false)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_device(GENERIC_READ);
    startup.hStdOutput = null_device(GENERIC_WRITE);
    startup.hStdError = startup.hStdOutput;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                        flags | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    const DWORD error = GetLastError();
    CloseHandle(startup.hStdInput);
    CloseHandle(startup.hStdOutput);
    if (!started) throw std::system_error(int(error), std::system_category(), "CreateProcess");
    if (!keep_thread) CloseHandle(process.hThread);
    return process;
}

} // namespace

DetachedChild::DetachedChild(const std::vector<std::string>& arguments)
{
    std::wstring command_line;
    for (const std::string& argument : arguments) {
        if (!command_line.empty()) command_line += L' ';
        command_line += quoted(widen(argument));
    }
    // The tree lives in a job object that ends it when its last handle is
    // closed: ours, closed by the system too when this process dies in any
    // way (the Windows form of the lifeline).
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            CloseHandle(job);
            job = nullptr;
        }
    }
    PROCESS_INFORMATION process{};
    try {
        process = start(widen(arguments.at(0)), command_line, CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED, true);
    } catch (...) {
        if (job) CloseHandle(job);
        throw;
    }
    if (job && !AssignProcessToJobObject(job, process.hProcess)) {
        CloseHandle(job);
        job = nullptr;
    }
    const bool resumed = ResumeThread(process.hThread) != DWORD(-1);
    const DWORD error = GetLastError();
    CloseHandle(process.hThread);
    if (!resumed) {
        TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hProcess);
        if (job) CloseHandle(job);
        throw std::system_error(int(error), std::system_category(), "ResumeThread");
    }
    process_ = process.hProcess;
    job_ = job;
    pid_ = long(process.dwProcessId);
}

DetachedChild::~DetachedChild()
{
    try {
        stop();
    } catch (...) {
    }
    if (process_) CloseHandle(HANDLE(process_));
    if (job_) CloseHandle(HANDLE(job_));
}

bool DetachedChild::running()
{
    if (ended_) return false;
    if (WaitForSingleObject(HANDLE(process_), 0) == WAIT_OBJECT_0) ended_ = true;
    return !ended_;
}

void DetachedChild::stop(std::chrono::milliseconds wait)
{
    if (gave_up_ || !running()) return;
    // The job ends the whole tree at once; without one, the system's own
    // taskkill (never one found on the search path).
    wchar_t root[MAX_PATH];
    const DWORD length = job_ ? 0 : GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH);
    if (job_) {
        TerminateJobObject(HANDLE(job_), 1);
    } else if (length > 0 && length < MAX_PATH) {
        const std::wstring taskkill = std::wstring(root) + L"\\System32\\taskkill.exe";
        try {
            const PROCESS_INFORMATION killer =
                start(taskkill, quoted(taskkill) + L" /PID " + std::to_wstring(pid_) + L" /T /F", 0);
            // Bounded like the wait below: a taskkill that hangs is ended.
            if (WaitForSingleObject(killer.hProcess, DWORD(wait.count())) != WAIT_OBJECT_0)
                TerminateProcess(killer.hProcess, 1);
            CloseHandle(killer.hProcess);
        } catch (const std::system_error&) {
            // Its result is ignored; the wait below decides.
        }
    }
    if (WaitForSingleObject(HANDLE(process_), DWORD(wait.count())) != WAIT_OBJECT_0) {
        gave_up_ = true;
        throw std::runtime_error("the PDF worker did not end");
    }
    ended_ = true;
}

bool process_alive(long pid)
{
    constexpr DWORD QUERY_LIMITED = 0x1000; // PROCESS_QUERY_LIMITED_INFORMATION
    HANDLE process = OpenProcess(QUERY_LIMITED, FALSE, DWORD(pid));
    if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    const bool alive = !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
    CloseHandle(process);
    return alive;
}

// A worker on Windows ends with its owner through the job object that holds
// it; it watches no lifeline (its job folder is removed by the next start's
// cleaning of orphans).
void watch_lifeline(std::function<void()>) {}

void end_group_and_remove(const std::filesystem::path&) { ExitProcess(1); }

} // namespace vorlin
