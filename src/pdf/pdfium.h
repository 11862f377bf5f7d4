#pragma once

// Owners of PDFium's handles. Each is released on every way out; a page's
// text page and bitmap must go before the page, the page before its document.

#include "pdf/pdfium_api.h"

#include <filesystem>
#include <memory>
#include <string>

namespace vorlin::pdfium {

// Initialises the library once per process (no custom fonts, no V8).
void initialise();

template <typename Handle, void (*Release)(Handle)>
class Owner {
public:
    Owner() = default;
    explicit Owner(Handle handle) : handle_(handle) {}
    Owner(Owner&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    Owner& operator=(Owner&& other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = other.handle_;
            other.handle_ = nullptr;
        }
        return *this;
    }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    ~Owner() { reset(); }

    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset()
    {
        if (handle_) Release(handle_);
        handle_ = nullptr;
    }

private:
    Handle handle_ = nullptr;
};

using Page = Owner<FPDF_PAGE, FPDF_ClosePage>;
using TextPage = Owner<FPDF_TEXTPAGE, FPDFText_ClosePage>;
using Bitmap = Owner<FPDF_BITMAP, FPDFBitmap_Destroy>;

// A document read from bytes in memory; it keeps the bytes alive, since
// PDFium reads them lazily. Throws std::runtime_error when PDFium cannot
// load it (callers outside the worker have no user message for that).
class Document {
public:
    explicit Document(std::shared_ptr<const std::string> bytes);
    // A document PDFium reads from the file as it needs it.
    explicit Document(const std::filesystem::path& file);

    int page_count() const;
    // Throws std::runtime_error when the page cannot be loaded.
    Page page(int index) const;

private:
    std::shared_ptr<const std::string> bytes_;
    Owner<FPDF_DOCUMENT, FPDF_CloseDocument> document_;
};

// The text page of `page`; throws std::runtime_error when PDFium has none.
TextPage text_page(const Page& page);

} // namespace vorlin::pdfium
