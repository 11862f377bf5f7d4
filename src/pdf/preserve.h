#pragma once

// The preserving PDF mode: the source stays as it is and each page only gets
// its emphasis painted on top (an overlay image) and, after OCR, an invisible
// layer of the recognised words.

#include "pdf/overlay.h"
#include "pdf/rendering.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

class QPDF;

namespace vorlin::pdf {

// The parsed source PDF; keeps the bytes it was read from.
class OriginalPdf {
public:
    OriginalPdf(std::shared_ptr<const std::string> bytes, std::unique_ptr<QPDF> pdf);
    ~OriginalPdf();
    OriginalPdf(OriginalPdf&&) noexcept;
    OriginalPdf& operator=(OriginalPdf&&) noexcept;

    const std::shared_ptr<const std::string>& bytes() const { return bytes_; }
    QPDF& qpdf() const { return *pdf_; }
    int page_count() const { return int(pages_.size()); }
    // The page dictionary at `index`, as the page tree lists it.
    QPDFObjectHandle page(int index) const { return pages_.at(std::size_t(index)); }

private:
    std::shared_ptr<const std::string> bytes_;
    std::unique_ptr<QPDF> pdf_;
    std::vector<QPDFObjectHandle> pages_;
};

// Parses the PDF. Throws ConversionError for an encrypted source (even one
// that opens without a password) and for a signed one (a /Perms entry or a
// signature field); other failures are the parser's own exceptions.
OriginalPdf open_original(std::shared_ptr<const std::string> bytes);

// The writable copy of a source: every page either untouched or carrying one
// overlay; written out as a whole new file.
class PreservedPdf {
public:
    explicit PreservedPdf(const OriginalPdf& original);
    ~PreservedPdf();
    PreservedPdf(const PreservedPdf&) = delete;
    PreservedPdf& operator=(const PreservedPdf&) = delete;

    int page_count() const;

    // Takes the annotations at `positions` (in the page's /Annots, in
    // order) off page `index`.
    void drop_annotations(int index, const std::vector<std::size_t>& positions);

    // Embeds the text layer's font and writes the complete file.
    void write(const std::filesystem::path& path);

private:
    struct State;
    std::unique_ptr<State> state_;

    friend bool merge_emphasis(PreservedPdf&, int, const pdfium::Page&, const Rendering&, const Overlay&,
                               const PageAnalysis&);
};

PreservedPdf clone_original(const OriginalPdf& original);

// Lays `overlay` and the page's searchable OCR words over page `index` of the
// copy; a page with neither stays exactly as it was. Answers whether the
// page was changed.
bool merge_emphasis(PreservedPdf& target, int index, const pdfium::Page& page, const Rendering& rendering,
                    const Overlay& overlay, const PageAnalysis& analysis);

// What the worker read from a page of the source, for checking its copy.
struct ReadPage {
    TextPrint print;      // the page's text layer
    bool changed = false; // the copy's page carries our overlay or OCR words
};

// Checks the copy written at `path` before it is handed over, reading it
// back as other readers will: qpdf must find `pages` pages (the source's),
// each a page dictionary; PDFium must find as many, and the text layer of
// each page read (`read`, from the first) as it was: whole on a page left
// as it was, and in front of the words we added on a changed one (our
// content is drawn after the page's own). Throws ConversionError otherwise:
// a copy without the source's pages or words is no result.
void check_copy(const std::filesystem::path& path, int pages, const std::vector<ReadPage>& read);

} // namespace vorlin::pdf
