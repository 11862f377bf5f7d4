#pragma once

namespace vorlin {

// Loads the desktop module that sits beside the executable (or in its private
// library folder once installed) and runs the desktop application. Qt is
// mapped into the process only here.
int run_desktop(int argc, char** argv);

} // namespace vorlin
