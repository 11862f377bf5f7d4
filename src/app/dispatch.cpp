#include "app/dispatch.h"

#include "app/pdf_worker.h"

#include <string_view>

namespace vorlin {

int dispatch(int argc, char** argv, const std::function<int(int, char**)>& other)
{
    if (argc == 3 && std::string_view(argv[1]) == "--pdf-worker") return pdf_worker::main(argv[2]);
    return other(argc, argv);
}

} // namespace vorlin
