#pragma once

#include <functional>

namespace vorlin {

// The program entry of every executable: exactly `--pdf-worker JOB` runs the
// PDF worker; every other command line goes to `other` (the executable's own
// personality). Returns the exit status.
int dispatch(int argc, char** argv, const std::function<int(int, char**)>& other);

} // namespace vorlin
