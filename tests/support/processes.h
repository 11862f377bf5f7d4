#pragma once

#include <string>
#include <vector>

namespace vorlin::test {

// Processes whose parent is this test, reaped or not: children left behind.
int child_processes();

// Running processes started by this test's children (a worker's engines).
std::vector<long> grandchild_processes();

// Running processes below `pid`: its children, theirs, and so on.
std::vector<long> descendants(long pid);

// The process's arguments joined by spaces (empty once it has ended).
std::string command_line(long pid);

// Whether the process still runs (an ended one waiting to be reaped does not).
bool running(long pid);

} // namespace vorlin::test
