#pragma once

#include <string>
#include <vector>

namespace vorlin::test {

// Processes whose parent is this test, reaped or not: children left behind.
int child_processes();

// Running processes below `pid`: its children, theirs, and so on.
std::vector<long> descendants(long pid);

// The process's arguments joined by spaces (empty once it has ended).
std::string command_line(long pid);

// The OCR engines below `root` that are recognising (not in the orientation
// pass): their arguments ask for hOCR.
std::vector<long> recognising_engines(long root);

// Waits (at most a minute) until an engine below `root` recognises.
bool wait_for_recognition(long root);

// Whether the process still runs (an ended one waiting to be reaped does not).
bool running(long pid);

// Starts `argv` (the program first) with `environment`, or this process's
// own when empty, its output and errors thrown away; -1 when it cannot.
long spawn_quiet(std::vector<std::string> argv, std::vector<std::string> environment = {});

} // namespace vorlin::test
