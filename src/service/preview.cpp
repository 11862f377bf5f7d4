#include "service/service.h"

#include "core/limits.h"
#include "core/utf8.h"
#include "service/pdf_job_runner.h"
#include "epub/face.h"
#include "odt/face.h"
#include "word/face.h"

namespace vorlin {

std::u32string read_preview(const fs::path& source, OcrPolicy ocr, const CancelPredicate& cancel,
                            const ProgressCallback& progress, const PagesCallback& pages)
{
    const std::string suffix = lower_suffix(source);
    if (suffix == ".epub") return epub::preview(source, cancel);
    if (suffix == ".odt" || suffix == ".fodt") return odt::preview(source, cancel);
    if (suffix != ".pdf") return docx::preview(source, cancel);
    const PdfJob job{source, std::nullopt, DEFAULT_OPTIONS, long(PREVIEW_LIMIT), ocr};
    return decode_utf8(pdf_job(job, cancel, progress, pages).text).value_or(U"");
}

} // namespace vorlin
