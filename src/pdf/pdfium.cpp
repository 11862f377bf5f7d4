#include "pdf/pdfium.h"

#include <mutex>
#include <stdexcept>

namespace vorlin::pdfium {

void initialise()
{
    static std::once_flag once;
    std::call_once(once, [] {
        FPDF_LIBRARY_CONFIG config{};
        config.version = 2;
        FPDF_InitLibraryWithConfig(&config);
    });
}

Document::Document(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes))
{
    initialise();
    document_ = decltype(document_)(FPDF_LoadMemDocument64(bytes_->data(), bytes_->size(), nullptr));
    if (!document_) throw std::runtime_error("PDFium cannot load the document (error " +
                                             std::to_string(FPDF_GetLastError()) + ")");
}

Document::Document(const std::filesystem::path& file)
{
    initialise();
    document_ = decltype(document_)(FPDF_LoadDocument(file.c_str(), nullptr));
    if (!document_) throw std::runtime_error("PDFium cannot load the document (error " +
                                             std::to_string(FPDF_GetLastError()) + ")");
}

int Document::page_count() const { return FPDF_GetPageCount(document_.get()); }

Page Document::page(int index) const
{
    Page page(FPDF_LoadPage(document_.get(), index));
    if (!page) throw std::runtime_error("PDFium cannot load page " + std::to_string(index + 1));
    return page;
}

TextPage text_page(const Page& page)
{
    TextPage text(FPDFText_LoadPage(page.get()));
    if (!text) throw std::runtime_error("PDFium has no text page");
    return text;
}

} // namespace vorlin::pdfium
