#include "ui/main_window.h"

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
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace vorlin::ui {
namespace {

namespace fs = std::filesystem;

QString to_qstring(const fs::path& path) { return QString::fromStdString(path.string()); }

bool needs_review(const Result& result) { return result.state != ResultState::Ok; }

} // namespace

Engine Engine::real()
{
    Engine engine;
    engine.read_preview = [](const fs::path& source, OcrPolicy ocr, const CancelPredicate& cancel,
                             const ProgressCallback& progress) {
        return vorlin::read_preview(source, ocr, cancel, progress);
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
        metadata->set_filename({});
        preview->show(std::nullopt);
        return;
    }
    const fs::path& document = paths[static_cast<std::size_t>(row)];
    metadata->set_filename(to_qstring(document.filename()));
    preview->show(document);
}

void MainWindow::refresh_preview() { render_preview(); }

void MainWindow::start_conversion()
{
    if (paths.empty() || worker) return;
    const QString choice = format->currentData().toString();
    const PdfSettings pdf{
        parse_name<PdfMode>(pdf_mode->currentData().toString().toStdString()).value_or(PdfMode::Preserve),
        parse_name<OcrPolicy>(ocr_policy.toStdString()).value_or(OcrPolicy::Auto)};
    const Options chosen = options();
    const std::vector<fs::path> documents = paths;

    preview->interrupt();

    std::error_code ec;
    const fs::path destination = folder->text().toStdString();
    if (!fs::is_directory(destination, ec)) {
        // A remembered folder that is gone (a USB stick, a renamed folder)
        // may be made again; anything else needs another choice.
        const bool missing = !folder->text().isEmpty() && !fs::exists(fs::symlink_status(destination, ec));
        if (!missing || !Dialogs::current().question(this, "Carpeta de destino",
                                                     "La carpeta de destino no existe:\n" + folder->text() +
                                                         "\n¿Quieres crearla?")) {
            Dialogs::current().warning(this, "Destino no válido", "Selecciona una carpeta de destino existente.");
            return;
        }
        if (!fs::create_directories(destination, ec) && !fs::is_directory(destination, ec)) {
            Dialogs::current().warning(this, "Destino no válido",
                                       "No se pudo crear la carpeta de destino. Elige otra carpeta.");
            return;
        }
    }

    Worker::Task task;
    if (documents.size() == 1) {
        const fs::path& document = documents.front();
        const std::string suffix = output_extension(document, choice.toStdString());
        const QString proposed = to_qstring(proposed_target(document, destination, choice.toStdString()));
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
        const bool without = choice.toStdString() == WITHOUT_EMPHASIS;
        task = [=](const CancelPredicate& cancel, const ProgressCallback& report) {
            BatchResult result;
            result.completed.push_back(without ? remove_emphasis(document, target, cancel, report)
                                               : convert_one(document, target, chosen, cancel, report, pdf));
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
    // The reader asked to close: no box holds the window open.
    if (close_after_job) return;
    Dialogs::current().warning(this, "No se pudo completar", message);
}

void MainWindow::job_finished()
{
    Worker* finished = worker;
    worker = nullptr;
    if (finished) finished->deleteLater();
    set_busy(false);
    if (close_after_job) {
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    if (!waiting_files.isEmpty()) {
        const QStringList arrived = std::exchange(waiting_files, {});
        set_files(arrived, true);
    } else if (preview_action->isChecked()) {
        load_preview(files->currentRow());
    }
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
    // The reader asked to close: the line above is all that is left to say.
    if (close_after_job) return;
    const bool results = !result.completed.empty();
    const SummaryChoice choice = Dialogs::current().summary(
        this, "Resumen de la conversión", line,
        "Los originales se conservan. Los resultados están en la carpeta de destino.", details.join("\n\n"), results);
    if (!results) return;
    const QUrl one = QUrl::fromLocalFile(to_qstring(result.completed.front().target));
    const QUrl where = QUrl::fromLocalFile(result.completed.size() == 1
                                               ? to_qstring(result.completed.front().target.parent_path())
                                               : folder->text());
    if (choice == SummaryChoice::ShowFolder)
        Dialogs::current().open_url(where);
    else if (choice == SummaryChoice::Open || auto_open->isChecked())
        Dialogs::current().open_url(result.completed.size() == 1 ? one : where);
}

} // namespace vorlin::ui
