#include "app/convert_cli.h"
#include "app/dispatch.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    try {
        return vorlin::dispatch(argc, argv, vorlin::cli::run);
    } catch (const std::exception& error) {
        std::cerr << "vorlin-convert: error inesperado: " << error.what() << "\n";
        return 1;
    }
}
