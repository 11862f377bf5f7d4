#include "ui/main_window.h"

#include "converters/docx.h"
#include "core/pdf_runtime.h"
#include "ui/dialogs.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QUrl>

#include <algorithm>

namespace vorlin::ui {
namespace {

namespace fs = std::filesystem;

QString to_qstring(const fs::path& path) { return QString::fromStdString(path.string()); }

constexpr long PREVIEW_LIMIT = 6000;

QString from_u32(const std::u32string& text)
{
    return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
}

constexpr const char* READING = "Leyendo vista previa…";

bool needs_review(const Result& result)
{
    return result.state == "warnings" || result.state == "partial" || result.state == "unchanged";
}

} // namespace

Engine Engine::real()
{
    Engine engine;
    engine.read_preview = [](const fs::path& source) { return docx::read_preview(source); };
    engine.read_pdf_preview = [](const fs::path& source, const std::string& ocr, const CancelPredicate& cancel,
                                 const ProgressCallback& progress) {
        return pdf_job({source, std::nullopt, DEFAULT_OPTIONS, PREVIEW_LIMIT, ocr}, cancel, progress).text;
    };
    engine.convert = [](const fs::path& source, const fs::path& target, const Options& options,
                        const CancelPredicate& cancel, const ProgressCallback& progress, const PdfSettings& pdf) {
        return vorlin::convert(source, target, options, cancel, progress, pdf);
    };
    engine.convert_batch = [](const std::vector<fs::path>& sources, const fs::path& folder, std::string_view extension,
                              const Options& options, const CancelPredicate& cancel, const ProgressCallback& progress,
                              const PdfSettings& pdf) {
        return vorlin::convert_batch(sources, folder, extension, options, cancel, progress, pdf);
    };
    return engine;
}

void MainWindow::load_preview(int row)
{
    if (row < 0 || row >= static_cast<int>(paths.size())) {
        _preview_source.reset();
        _preview_loaded_source.reset();
        preview_text.clear();
        metadata->set_filename({});
        render_preview();
        return;
    }
    const fs::path& document = paths[static_cast<std::size_t>(row)];
    _preview_source = document;
    metadata->set_filename(to_qstring(document.filename()));
    if (!preview_action->isChecked() || worker) return;
    if (_preview_loaded_source == document) {
        render_preview();
        return;
    }
    preview_text.clear();
    render_preview();
    if (!preview_worker) _start_preview();
}

void MainWindow::_start_preview()
{
    if (!_preview_source) return;
    const fs::path source = *_preview_source;
    _reading_source = source;
    _reading_revision = _preview_revision;
    // The OCR policy is the one in force when the reading starts.
    const std::string policy = ocr_policy.toStdString();
    const auto read = engine.read_preview;
    const auto read_pdf = engine.read_pdf_preview;

    Worker::Task task = [source, policy, read, read_pdf](const CancelPredicate& cancel,
                                                          const ProgressCallback& report) -> QVariant {
        if (lower_suffix(source) == ".pdf") return QString::fromStdString(read_pdf(source, policy, cancel, report));
        return from_u32(read(source));
    };
    preview_worker = new Worker(std::move(task), this);
    connect(preview_worker, &Worker::ready, this, &MainWindow::preview_ready);
    connect(preview_worker, &Worker::failed, this, &MainWindow::preview_failed);
    connect(preview_worker, &QThread::finished, this, &MainWindow::preview_finished);
    set_status(READING);
    preview_worker->start();
}

void MainWindow::preview_ready(const QVariant& text)
{
    if (_reading_source != _preview_source || !preview_action->isChecked() || _reading_revision != _preview_revision)
        return;
    preview_text = text.toString();
    _preview_loaded_source = _reading_source;
    render_preview();
    if (!worker) set_status("");
}

void MainWindow::preview_failed(const QString& message)
{
    if (_reading_source != _preview_source || worker || _reading_revision != _preview_revision) return;
    set_status("No se pudo mostrar la vista previa: " + message);
}

void MainWindow::preview_finished()
{
    const std::optional<fs::path> read = _reading_source;
    Worker* finished = preview_worker;
    preview_worker = nullptr;
    _reading_source.reset();
    if (finished) finished->deleteLater();

    const bool shown = preview_action->isChecked();
    if (_preview_source && (_preview_source != read || _preview_revision != _reading_revision) && shown && !worker) {
        _start_preview();
    } else if (!shown && !worker && status->text() == READING) {
        set_status("");
    }
}

void MainWindow::refresh_preview() { render_preview(); }

void MainWindow::start_conversion()
{
    if (paths.empty() || worker) return;
    const QString choice = format->currentData().toString();
    PdfSettings pdf{pdf_mode->currentData().toString().toStdString(), ocr_policy.toStdString()};
    const Options chosen = options();
    const std::vector<fs::path> documents = paths;

    if (preview_worker) preview_worker->requestInterruption();

    std::error_code ec;
    const fs::path destination = folder->text().toStdString();
    if (folder->text().isEmpty() || !fs::is_directory(destination, ec)) {
        Dialogs::current().warning(this, "Destino no válido", "Selecciona una carpeta de destino existente.");
        return;
    }

    Worker::Task task;
    if (documents.size() == 1) {
        const fs::path& document = documents.front();
        const std::string suffix = output_extension(document, choice.toStdString());
        const QString proposed = to_qstring(destination / (document.stem().string() + "_vorlin" + suffix));
        const QString chosen_name = Dialogs::current().save_file(this, "Guardar documento convertido", proposed,
                                                                 "Documento (*" + QString::fromStdString(suffix) + ")");
        if (chosen_name.isEmpty()) return;
        fs::path target = chosen_name.toStdString();
        if (lower_suffix(target) != suffix) target.replace_extension(suffix);
        if (fs::exists(fs::symlink_status(target, ec))) {
            Dialogs::current().warning(
                this, "Conservar archivos",
                "Ese nombre ya existe. Elige otro nombre; el original y los resultados anteriores se conservan.");
            return;
        }
        folder->setText(to_qstring(target.parent_path()));
        const auto convert_one = engine.convert;
        task = [=](const CancelPredicate& cancel, const ProgressCallback& report) {
            BatchResult result;
            result.completed.push_back(convert_one(document, target, chosen, cancel, report, pdf));
            return QVariant::fromValue(result);
        };
    } else {
        const auto convert_many = engine.convert_batch;
        const std::string extension = choice.toStdString();
        task = [=](const CancelPredicate& cancel, const ProgressCallback& report) {
            return QVariant::fromValue(convert_many(documents, destination, extension, chosen, cancel, report, pdf));
        };
    }
    save_preferences();
    run_job(std::move(task), &MainWindow::conversion_ready, "Convirtiendo documentos…");
}

void MainWindow::run_job(Worker::Task task, void (MainWindow::*callback)(const QVariant&), const QString& message)
{
    set_status(message);
    progress->setValue(0);
    worker = new Worker(std::move(task), this);
    connect(worker, &Worker::ready, this, callback);
    connect(worker, &Worker::failed, this, &MainWindow::job_failed);
    connect(worker, &Worker::progress, progress, &QProgressBar::setValue);
    connect(worker, &QThread::finished, this, &MainWindow::job_finished);
    set_busy(true);
    worker->start();
}

void MainWindow::set_busy(bool busy)
{
    for (QWidget* control : std::initializer_list<QWidget*>{select, files, folder, browse, format, percent, minimum,
                                                             auto_open, pdf_mode, pdf_options})
        control->setEnabled(!busy);
    add_action->setEnabled(!busy);
    update_file_actions();
    cancel_button->setEnabled(busy);
    cancel_button->setVisible(busy);
    progress->setVisible(busy);
}

void MainWindow::cancel()
{
    if (!worker) return;
    worker->requestInterruption();
    cancel_button->setEnabled(false);
    set_status("Cancelando… Se conservarán los archivos ya terminados.");
}

void MainWindow::job_failed(const QString& message)
{
    set_status(message);
    Dialogs::current().warning(this, "No se pudo completar", message);
}

void MainWindow::job_finished()
{
    Worker* finished = worker;
    worker = nullptr;
    if (finished) finished->deleteLater();
    set_busy(false);
    if (preview_action->isChecked()) load_preview(files->currentRow());
}

void MainWindow::conversion_ready(const QVariant& value)
{
    const BatchResult result = value.value<BatchResult>();
    last_results = result.completed;
    update_file_actions();

    QString line = QString(result.cancelled ? "Cancelado" : "Proceso terminado") + ": " +
                   QString::number(result.completed.size()) + " convertido(s), " +
                   QString::number(result.errors.size()) + " error(es).";
    const auto review = std::count_if(result.completed.begin(), result.completed.end(), needs_review);
    if (review != 0) line += " " + QString::number(review) + " resultado(s) requieren revisión.";
    set_status(line);
    if (!result.cancelled) progress->setValue(100);

    QStringList details;
    for (const Result& done : result.completed) {
        details << to_qstring(done.target.filename()) + ": " + QString::fromStdString(state_label(done.state)) +
                       " · " + QString::number(done.words) + " palabras con énfasis.\n" + to_qstring(done.target);
        for (const std::string& warning : done.warnings) details << QString::fromStdString(warning);
    }
    for (const auto& [source, message] : result.errors)
        details << to_qstring(source.filename()) + ": " + QString::fromStdString(message);
    Dialogs::current().summary(this, "Resumen de la conversión", line,
                               "Los originales se conservan. Los resultados están en la carpeta de destino.",
                               details.join("\n\n"));

    if (!auto_open->isChecked() || result.completed.empty()) return;
    if (result.completed.size() == 1)
        Dialogs::current().open_url(QUrl::fromLocalFile(to_qstring(result.completed.front().target)));
    else
        Dialogs::current().open_url(QUrl::fromLocalFile(folder->text()));
}

} // namespace vorlin::ui
