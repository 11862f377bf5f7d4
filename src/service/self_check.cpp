#include "service/self_check.h"

#include "core/utf8.h"
#include "service/self_check_pdf.h"
#include "service/service.h"
#include "word/docx.h"

#include <unicode/unistr.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace vorlin {
namespace {

namespace fs = std::filesystem;

// The texts of the paragraphs of the document body, in order.
std::vector<std::u32string> body_paragraphs(const fs::path& docx)
{
    const ZipReader archive(docx);
    const XmlTree tree = docx::read_document(archive);
    std::vector<std::u32string> paragraphs;
    for (const xmlNode* body = tree.root->children; body; body = body->next) {
        if (!is_w(body, "body")) continue;
        for (const xmlNode* p = body->children; p; p = p->next)
            if (is_w(p, "p")) paragraphs.push_back(docx::paragraph_text(p));
    }
    return paragraphs;
}

std::u32string joined(const std::vector<std::u32string>& paragraphs)
{
    std::u32string text;
    for (const std::u32string& paragraph : paragraphs) text += (text.empty() ? U"" : U" ") + paragraph;
    return text;
}

std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string lower(const std::string& text)
{
    std::string out;
    icu::UnicodeString::fromUTF8(text).toLower().toUTF8String(out);
    return out;
}

} // namespace

void check(bool passed, const char* what)
{
    if (!passed) throw std::runtime_error(std::string("la comprobación falló: ") + what);
}

DocumentChecks check_documents(const fs::path& dir)
{
    const fs::path input = dir / "entrada.txt";
    std::ofstream(input, std::ios::binary) << "La información también cruza fronteras. Unicode: niño, café.";

    const Result word = convert(input, dir / "salida.docx");
    const auto paragraphs = body_paragraphs(word.target);
    check(!paragraphs.empty() && encode_utf8(paragraphs.front()).find("información") != std::string::npos,
          "el documento Word no contiene «información»");

    const Result pdf = convert(input, dir / "salida.pdf");
    const std::string bytes = read_all(pdf.target);
    check(bytes.substr(0, 5) == "%PDF-" && bytes.substr(bytes.size() - std::min<std::size_t>(16, bytes.size()))
                                                   .find("%%EOF") != std::string::npos,
          "el PDF de lectura no es un PDF completo");

    const Result imported = convert(pdf.target, dir / "pdf-importado.docx");
    check(encode_utf8(joined(body_paragraphs(imported.target))).find("información") != std::string::npos,
          "el Word importado del PDF no contiene «información»");

    const Result preserved = convert(pdf.target, dir / "conservado.pdf");
    check(self_check::page_count(preserved.target) == self_check::page_count(pdf.target),
          "el PDF conservado no tiene las páginas del original");

    const fs::path scan = dir / "escaneado.pdf";
    self_check::write_synthetic_scan(scan);
    const Result recognised = convert(scan, dir / "ocr.pdf");
    const std::string page = self_check::first_page_text(recognised.target);
    check(recognised.words > 5 && lower(page).find("información") != std::string::npos,
          "el OCR no reconoció «información» en el PDF escaneado");

    return {word.words, bytes.size(), recognised.words};
}

} // namespace vorlin
