#pragma once

// Child processes run to their end: started by start_child()
// (core/child_process.h) with explicit arguments and environment, in this
// process's group, with a time limit, and killed and reaped on every path.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vorlin {

struct ProcessSpec {
    std::vector<std::string> arguments; // arguments[0] is the executable path
    std::optional<std::vector<std::string>> environment; // "NAME=value"; none: the parent's own
    bool capture_output = false;                         // standard output into ProcessResult::output
    std::chrono::milliseconds limit{0};                  // 0: no limit
};

struct ProcessResult {
    int status = -1;        // exit status, or -1 when killed by a signal
    bool timed_out = false; // killed at the time limit
    std::string output;
};

// Runs the process to its end (or its time limit) with standard input on the
// null device and standard error discarded. Throws std::system_error when it
// cannot be started.
ProcessResult run_process(const ProcessSpec& spec);

// The parent's environment with NAME set to value.
std::vector<std::string> environment_with(const std::string& name, const std::string& value);

} // namespace vorlin
