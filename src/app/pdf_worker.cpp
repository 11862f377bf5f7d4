#include "app/pdf_worker.h"

#include <iostream>

namespace vorlin::pdf_worker {

int main(const std::filesystem::path&)
{
    // PDF jobs are not part of this build yet; the runner sees a failed worker.
    std::cerr << "Esta versión aún no procesa documentos PDF.\n";
    return 1;
}

} // namespace vorlin::pdf_worker
