/*
 * Takes its picture of running processes from Linux's /proc, where each numbered folder is a
 * process, and starts quiet ones with posix_spawn. One scan gives a map from pid to state and
 * parent; the searches for children and descendants work on that snapshot, and the search for
 * engines narrows the descendants by their arguments. Waiting for an engine repeats the scan until
 * one shows up or time runs out. Nothing here reaps a child, so one that has ended stays in /proc
 * with state Z until its parent waits for it.
 */
#include "support/processes.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace vorlin::test {
namespace {

struct Stat {
    char state = '?';
    long parent = 0;
};

// Empty when the process is gone or its line is cut short, which callers take as not there.
std::optional<Stat> stat_of(const std::filesystem::path& folder)
{
    std::ifstream stat(folder / "stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // The name in parentheses may itself hold spaces and parentheses, so the last one ends it: `42
    // (a) b) S 7` leaves `S 7`, state S and parent 7.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
    std::istringstream rest(line.substr(close + 2));
    Stat out;
    rest >> out.state >> out.parent;
    return out;
}

// Every process's parent, by pid.
std::map<long, Stat> processes()
{
    std::map<long, Stat> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end between the listing and this read; it is then left out.
        if (const auto stat = stat_of(entry.path())) out[std::stol(name)] = *stat;
    }
    return out;
}

} // namespace

int child_processes()
{
    int count = 0;
    for (const auto& [pid, stat] : processes()) count += stat.parent == long(getpid());
    return count;
}

std::vector<long> descendants(long pid)
{
    const auto all = processes();
    std::vector<long> out;
    // A worklist of pids whose children are still to be found. `pid` itself is not in the result,
    // and the order is not sorted. Each round searches the same snapshot, so processes started
    // meanwhile are missed.
    std::vector<long> parents{pid};
    while (!parents.empty()) {
        const long parent = parents.back();
        parents.pop_back();
        for (const auto& [child, stat] : all)
            if (stat.parent == parent && stat.state != 'Z') {
                out.push_back(child);
                parents.push_back(child);
            }
    }
    return out;
}

std::string command_line(long pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Linux ends each argument with a NUL, the last one too, so `a`, `b` reads as "a b " with a
    // space at the end.
    std::replace(out.begin(), out.end(), '\0', ' ');
    return out;
}

std::vector<long> recognising_engines(long root)
{
    std::vector<long> out;
    for (const long pid : descendants(root))
        if (command_line(pid).find("hocr") != std::string::npos) out.push_back(pid);
    return out;
}

bool wait_for_recognition(long root)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (recognising_engines(root).empty()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool running(long pid)
{
    const auto stat = stat_of("/proc/" + std::to_string(pid));
    return stat && stat->state != 'Z';
}

long spawn_quiet(std::vector<std::string> argv, std::vector<std::string> environment)
{
    // The pointers lead into the strings of the by-value parameters, which must stay unchanged
    // until the spawn; a null pointer ends each array.
    std::vector<char*> args, envp;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // The program's path is used as given, without a search of PATH. Failure comes back as the
    // result, not through errno, hence the test against 0.
    const int started = posix_spawn(&pid, args[0], &actions, nullptr, args.data(),
                                    environment.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return started == 0 ? pid : -1;
}

} // namespace vorlin::test
