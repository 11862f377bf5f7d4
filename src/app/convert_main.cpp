#include "app/convert_cli.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    try {
        return vorlin::cli::run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "vorlin-convert: error inesperado: " << error.what() << "\n";
        return 1;
    }
}
