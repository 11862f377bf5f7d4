#include "app/desktop_loader.h"
#include "app/dispatch.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    try {
        return vorlin::dispatch(argc, argv, vorlin::run_desktop);
    } catch (const std::exception& error) {
        std::cerr << "vorlin-reader: " << error.what() << "\n";
        return 1;
    }
}
