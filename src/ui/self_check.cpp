#include "ui/application.h"

#include "converters/docx.h"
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

// The text of the first paragraph of the document body.
std::u32string first_paragraph(const fs::path& docx)
{
    const ZipReader archive(docx);
    const XmlTree tree = parse_xml(archive.read(*archive.find("word/document.xml")));
    for (const xmlNode* body = tree.root->children; body; body = body->next) {
        if (!is_w(body, "body")) continue;
        for (const xmlNode* p = body->children; p; p = p->next)
            if (is_w(p, "p")) return docx::paragraph_text(p);
    }
    return {};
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
    check(encode_utf8(first_paragraph(word.target)).find("información") != std::string::npos,
          "el documento Word no contiene «información»");

    const Result pdf = convert(input, dir / "salida.pdf");
    const std::string bytes = read_all(pdf.target);
    check(bytes.substr(0, 5) == "%PDF-" && bytes.substr(bytes.size() - std::min<std::size_t>(16, bytes.size()))
                                                   .find("%%EOF") != std::string::npos,
          "el PDF de lectura no es un PDF completo");
    // The PDF input routes and OCR are not part of this build; the report
    // says so with its status and leaves their members out.

    window.show();
    QApplication::processEvents();

    if (report) {
        if (report->has_parent_path()) fs::create_directories(report->parent_path());
        fs::path picture = *report;
        picture.replace_extension(".png");
        check(window.grab().toImage().save(QString::fromStdString(picture.string()), "PNG"),
              "no se pudo guardar la imagen de la ventana");
        std::ofstream out(*report, std::ios::binary);
        out << report_line({{"status", "partial"},
                            {"version", VERSION},
                            {"words", word.words},
                            {"pdf", "ok"},
                            {"pdf_bytes", bytes.size()}});
        check(static_cast<bool>(out.flush()), "no se pudo escribir el informe");
    }
    window.close();
}

} // namespace vorlin::ui
