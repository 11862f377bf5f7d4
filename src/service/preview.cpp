#include "service/service.h"

#include "core/limits.h"
#include "core/utf8.h"
#include "service/pdf_job_runner.h"
#include "epub/transform.h"
#include "odt/text.h"
#include "word/docx.h"

namespace vorlin {

std::u32string read_preview(const fs::path& source, OcrPolicy ocr, const CancelPredicate& cancel,
                            const ProgressCallback& progress, const PagesCallback& pages)
{
    if (lower_suffix(source) == ".epub") return epub::book_text(source, PREVIEW_LIMIT, cancel);
    if (lower_suffix(source) == ".odt" || lower_suffix(source) == ".fodt")
        return odt::document_text(source, PREVIEW_LIMIT, cancel).text;
    if (lower_suffix(source) != ".pdf") return docx::read_preview(source, PREVIEW_LIMIT);
    const PdfJob job{source, std::nullopt, DEFAULT_OPTIONS, long(PREVIEW_LIMIT), ocr};
    return decode_utf8(pdf_job(job, cancel, progress, pages).text).value_or(U"");
}

} // namespace vorlin
