#include "app/desktop_loader.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    try {
        return vorlin::run_desktop(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "vorlin-reader: " << error.what() << "\n";
        return 1;
    }
}
