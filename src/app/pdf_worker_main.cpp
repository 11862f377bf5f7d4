// vorlin-pdf-worker JOB: the PDF worker, started by the runner with the job
// file it wrote; `vorlin-pdf-worker --read-back PDF` reads a finished PDF
// back for the self-check (app/pdf_read_back.h). Only this program links
// PDFium and qpdf.

#include "app/pdf_read_back.h"
#include "app/pdf_worker.h"

#include <exception>
#include <iostream>
#include <string_view>

int main(int argc, char** argv)
{
    const bool read_back = argc == 3 && std::string_view(argv[1]) == "--read-back";
    if (argc != 2 && !read_back) {
        std::cerr << "Uso: vorlin-pdf-worker TRABAJO\n";
        return 2;
    }
    try {
        if (read_back) return vorlin::pdf_worker::read_back(argv[2]);
        return vorlin::pdf_worker::main(argv[1]);
    } catch (const std::exception& error) {
        std::cerr << "vorlin-pdf-worker: " << error.what() << "\n";
        return 1;
    }
}
