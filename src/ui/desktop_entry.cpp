// The desktop module's single entry, looked up by the executable with dlsym
// only when the command line is not a worker's, so that a worker process
// never maps a Qt library.

#include "ui/application.h"

#include <exception>
#include <iostream>

extern "C" __attribute__((visibility("default"))) int vorlin_run_app(int argc, char** argv)
{
    try {
        return vorlin::ui::run_app(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "vorlin-reader: " << error.what() << "\n";
        return 1;
    }
}
