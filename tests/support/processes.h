#pragma once

namespace vorlin::test {

// Processes whose parent is this test, reaped or not: children left behind.
int child_processes();

} // namespace vorlin::test
