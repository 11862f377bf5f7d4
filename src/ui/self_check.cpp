#include "ui/application.h"

#include "service/self_check.h"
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

    const DocumentChecks checks = check_documents(dir);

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
                            {"words", checks.words},
                            {"pdf", "ok"},
                            {"pdf_bytes", checks.pdf_bytes},
                            {"pdf_input", "ok"},
                            {"pdf_preserve", "ok"},
                            {"ocr", "ok"},
                            {"ocr_words", checks.ocr_words}});
        check(static_cast<bool>(out.flush()), "no se pudo escribir el informe");
    }
    window.close();
}

} // namespace vorlin::ui
