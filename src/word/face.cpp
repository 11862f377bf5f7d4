#include "word/face.h"

namespace vorlin::docx {

AdmittedPackage admit(const std::filesystem::path& source, Admission admission)
{
    return admit_package(source, admission);
}

DocumentText text(const std::filesystem::path& prepared, std::size_t limit, const CancelPredicate& cancel)
{
    const ZipReader archive(prepared);
    const XmlTree tree = read_document(archive);
    DocumentText document;
    bool first = true;
    for (const xmlNode* p : shown_paragraphs(tree.root)) {
        check_cancel(cancel);
        if (!first) document.text += U'\n';
        first = false;
        document.text += paragraph_text(p);
        if (document.text.size() >= limit) break;
    }
    if (document.text.size() > limit) document.text.resize(limit);
    return document;
}

std::u32string preview(const std::filesystem::path& source, const CancelPredicate&)
{
    return read_preview(source, PREVIEW_LIMIT);
}

} // namespace vorlin::docx
