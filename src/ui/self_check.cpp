#include "ui/application.h"

#include "converters/docx.h"
#include "converters/self_check_pdf.h"
#include "core/service.h"
#include "core/utf8.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QSettings>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

namespace vorlin::ui {
namespace {

namespace fs = std::filesystem;

// The texts of the paragraphs of the document body, in order.
std::vector<std::u32string> body_paragraphs(const fs::path& docx)
{
    const ZipReader archive(docx);
    const XmlTree tree = parse_xml(archive.read(*archive.find("word/document.xml")));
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

void check(bool passed, const char* what)
{
    if (!passed) throw std::runtime_error(std::string("la comprobación falló: ") + what);
}

// One line of ASCII JSON with ", " and ": " between members.
std::string report_line(const std::vector<std::pair<std::string, nlohmann::json>>& members)
{
    std::string line = "{";
    for (const auto& [key, value] : members) {
        if (line.size() > 1) line += ", ";
        line += nlohmann::json(key).dump(-1, ' ', true) + ": " + value.dump(-1, ' ', true);
    }
    return line + "}";
}

} // namespace

void self_check(const std::optional<fs::path>& report)
{
    QTemporaryDir temporary;
    if (!temporary.isValid()) throw std::runtime_error("no se pudo crear la carpeta temporal");
    const fs::path dir = temporary.path().toStdString();

    QSettings store(QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat);
    MainWindow window(&store);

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
    check(pdf::page_count(preserved.target) == pdf::page_count(pdf.target),
          "el PDF conservado no tiene las páginas del original");

    const fs::path scan = dir / "escaneado.pdf";
    pdf::write_synthetic_scan(scan);
    const Result recognised = convert(scan, dir / "ocr.pdf");
    const std::string page = pdf::first_page_text(recognised.target);
    check(recognised.words > 5 && QString::fromStdString(page).toLower().contains(QString::fromUtf8("información")),
          "el OCR no reconoció «información» en el PDF escaneado");

    window.show();
    QApplication::processEvents();

    if (report) {
        if (report->has_parent_path()) fs::create_directories(report->parent_path());
        fs::path picture = *report;
        picture.replace_extension(".png");
        check(window.grab().toImage().save(QString::fromStdString(picture.string()), "PNG"),
              "no se pudo guardar la imagen de la ventana");
        std::ofstream out(*report, std::ios::binary);
        out << report_line({{"status", "ok"},
                            {"version", VERSION},
                            {"words", word.words},
                            {"pdf", "ok"},
                            {"pdf_bytes", bytes.size()},
                            {"pdf_input", "ok"},
                            {"pdf_preserve", "ok"},
                            {"ocr", "ok"},
                            {"ocr_words", recognised.words}});
        check(static_cast<bool>(out.flush()), "no se pudo escribir el informe");
    }
    window.close();
}

} // namespace vorlin::ui
