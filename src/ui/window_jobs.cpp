#include "ui/main_window.h"

#include "service/batch.h"
#include "ui/dialogs.h"
#include "ui/pdf_page_count.h"
#include "ui/wording.h"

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
#include <set>
#include <utility>

namespace vorlin::ui {
namespace {

namespace fs = std::filesystem;

QString to_qstring(const fs::path& path) { return QString::fromStdString(path.string()); }

bool needs_review(const Result& result) { return result.state != ResultState::Ok; }

QString name_of(const fs::path& path) { return to_qstring(path.filename()); }

// Names enough for a sentence: the first few, then how many more.
QString names(const std::vector<fs::path>& documents)
{
    constexpr std::size_t SHOWN = 5;
    QStringList shown;
    for (std::size_t i = 0; i < documents.size() && i < SHOWN; ++i) shown << name_of(documents[i]);
    QString text = shown.join(", ");
    if (documents.size() > SHOWN)
        text += " y " + counted(static_cast<long long>(documents.size() - SHOWN), "más", "más");
    return text;
}

// A document's share of a batch's progress: a PDF is converted page by page,
// so its pages (where its bytes tell them; else one per 100 KB), one for any
// other document, which converts in about the time of a page.
long long weight(const fs::path& document)
{
    if (lower_suffix(document) != ".pdf") return 1;
    if (const int pages = pdf_page_count(document); pages > 0) return pages;
    std::error_code ec;
    const auto size = fs::file_size(document, ec);
    return ec ? 1 : std::clamp<long long>(static_cast<long long>(size / 100'000), 1, 500);
}

} // namespace

Engine Engine::real()
{
    Engine engine;
    engine.read_preview = [](const fs::path& source, OcrPolicy ocr, const CancelPredicate& cancel,
                             const ProgressCallback& progress, const PagesCallback& pages) {
        return vorlin::read_preview(source, ocr, cancel, progress, pages);
    };
    engine.convert = [](const fs::path& source, const fs::path& target, const Options& options,
                        const CancelPredicate& cancel, const ProgressCallback& progress, const ConversionSettings& pdf) {
        return vorlin::convert(source, target, options, cancel, progress, pdf);
    };
    engine.convert_batch = [](const std::vector<fs::path>& sources, const fs::path& folder, std::string_view extension,
                              const Options& options, const CancelPredicate& cancel, const ProgressCallback& progress,
                              const ConversionSettings& pdf) {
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
    std::vector<fs::path> skipped;
    for (const fs::path& path : paths)
        if (known_to_fail(path)) skipped.push_back(path);
    start_job(format->currentData().toString(), convertible(), skipped);
}

void MainWindow::restore_books()
{
    std::vector<fs::path> books, skipped;
    for (const fs::path& book : selected_books()) (known_to_fail(book) ? skipped : books).push_back(book);
    start_job(QString::fromUtf8(WITHOUT_EMPHASIS.data(), qsizetype(WITHOUT_EMPHASIS.size())), books, skipped);
}

void MainWindow::start_job(const QString& choice, const std::vector<fs::path>& documents,
                           const std::vector<fs::path>& skipped)
{
    if (documents.empty() || worker) return;
    const ConversionSettings pdf{
        parse_name<PdfMode>(pdf_mode->currentData().toString().toStdString()).value_or(PdfMode::Preserve),
        parse_name<OcrPolicy>(ocr_policy.toStdString()).value_or(OcrPolicy::Auto), look()};
    const Options chosen = options();
    const bool without = choice.toStdString() == WITHOUT_EMPHASIS;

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
        update_folder_actions();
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
        task = [=](const CancelPredicate& cancel, const ProgressCallback& report) {
            BatchResult result;
            result.completed.push_back(without ? remove_emphasis(document, target, cancel, report)
                                               : convert_one(document, target, chosen, cancel, report, pdf));
            return QVariant::fromValue(result);
        };
    } else {
        // The service's batch, one document at a time, so that the window
        // can say which one runs and weigh each by its work. The window is
        // told of each step, never read.
        const auto convert_many = engine.convert_batch;
        const std::string extension = choice.toStdString();
        task = [=, window = this](const CancelPredicate& cancel, const ProgressCallback& report) {
            std::vector<long long> weights;
            for (const fs::path& document : documents) weights.push_back(weight(document));
            long long total = 0;
            for (const long long each : weights) total += each;
            Batch batch;
            batch.inputs = named_inputs(documents);
            batch.folder = destination;
            batch.extension = extension;
            batch.options = chosen;
            batch.settings = pdf;
            long long done = 0;
            BatchEvents events;
            events.started = [window](std::size_t i) {
                QMetaObject::invokeMethod(window, [window, i] { window->show_step(i); }, Qt::QueuedConnection);
            };
            events.progress = [&report, &done, &weights, total](std::size_t i, int value) {
                report(static_cast<int>((done * 100 + weights[i] * value) / total));
            };
            events.ended = [&report, &done, &weights, total](std::size_t i, std::size_t, std::size_t) {
                done += weights[i];
                report(static_cast<int>(done * 100 / total));
            };
            return QVariant::fromValue(run_batch(batch, events, cancel, convert_many).batch);
        };
    }
    job_documents = documents;
    job_skipped = skipped;
    job_choice = choice;
    save_preferences();
    run_job(std::move(task), &MainWindow::conversion_ready, QString());
    show_step(0);
}

void MainWindow::show_step(std::size_t index)
{
    if (!worker || index >= job_documents.size()) return;
    const QString name = name_of(job_documents[index]);
    const bool without = job_choice.toStdString() == WITHOUT_EMPHASIS;
    if (job_documents.size() == 1)
        set_status((without ? "Quitando el énfasis de " : "Convirtiendo ") + name + "…");
    else
        set_status(QString(without ? "Quitando el énfasis" : "Convirtiendo") + " " + QString::number(index + 1) +
                   " de " + QString::number(job_documents.size()) + ": " + name);
}

void MainWindow::show_progress(int value)
{
    progress->setValue(value);
    progress_value->setText(QString::number(progress->value()) + " %");
}

void MainWindow::run_job(Worker::Task task, void (MainWindow::*callback)(const QVariant&), const QString& message)
{
    if (!message.isEmpty()) set_status(message);
    show_progress(0);
    worker = new Worker(std::move(task), this);
    connect(worker, &Worker::ready, this, callback);
    connect(worker, &Worker::failed, this, &MainWindow::job_failed);
    connect(worker, &Worker::progress, this, &MainWindow::show_progress);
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
    progress_value->setVisible(busy);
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
    // A question about the job (closing) is answered by its end.
    Dialogs::current().withdraw_question();
    const QString what = job_documents.size() == 1 ? "No se convirtió " + name_of(job_documents.front()) + ". " : "";
    set_status(what + message);
    // The reader asked to close: no box holds the window open.
    if (close_after_job) return;
    Dialogs::current().warning(this, "No se pudo completar", what + message);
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
    // A question about the job (closing) is answered by its end.
    Dialogs::current().withdraw_question();
    const BatchResult result = value.value<BatchResult>();
    last_results = result.completed;
    update_file_actions();

    // Not converted: the failures, those known not to convert, and, once
    // cancelled, those never reached.
    std::vector<std::pair<fs::path, QString>> failed;
    for (const auto& [source, message] : result.errors) failed.emplace_back(source, QString::fromStdString(message));
    for (const fs::path& skipped : job_skipped) failed.emplace_back(skipped, unreadable[skipped]);
    std::set<fs::path> seen;
    for (const Result& done : result.completed) seen.insert(done.source);
    for (const auto& each : failed) seen.insert(each.first);
    std::vector<fs::path> unreached;
    if (result.cancelled)
        for (const fs::path& document : job_documents)
            if (!seen.contains(document)) unreached.push_back(document);

    const auto converted = static_cast<long long>(result.completed.size());
    QString line = QString(result.cancelled ? "Cancelado" : "Proceso terminado") + ": " +
                   counted(converted, "documento convertido", "documentos convertidos");
    const auto count = [](std::size_t n) { return static_cast<long long>(n); };
    if (!failed.empty()) line += ", " + counted(count(failed.size()), "no convertido", "no convertidos");
    if (!unreached.empty()) line += ", " + counted(count(unreached.size()), "sin convertir", "sin convertir");
    line += ".";
    const auto review = std::count_if(result.completed.begin(), result.completed.end(), needs_review);
    if (review != 0) line += " " + counted(review, "resultado requiere revisión.", "resultados requieren revisión.");
    set_status(line);
    if (!result.cancelled) show_progress(100);

    QStringList informative{"Los originales se conservan."};
    if (converted != 0)
        informative.back() += converted == 1 ? " El resultado está en la carpeta de destino."
                                             : " Los resultados están en la carpeta de destino.";
    for (const auto& [source, message] : failed) informative << "No convertido: " + name_of(source) + ". " + message;
    if (!unreached.empty()) informative << "Sin convertir por la cancelación: " + names(unreached) + ".";

    QStringList details;
    for (const Result& done : result.completed) {
        details << name_of(done.target) + ": " + QString::fromStdString(state_label(done.state)) + " · " +
                       counted(done.words, "palabra con énfasis.", "palabras con énfasis.") + "\n" +
                       to_qstring(done.target);
        for (const std::string& warning : done.warnings) details << QString::fromStdString(warning);
    }
    for (const auto& [source, message] : failed) details << name_of(source) + ": " + message;
    // The reader asked to close: the line above is all that is left to say.
    if (close_after_job) return;
    const bool results = converted != 0;
    const SummaryChoice choice = Dialogs::current().summary(this, "Resumen de la conversión", line,
                                                            informative.join("\n\n"), details.join("\n\n"), results);
    if (!results) return;
    const fs::path one = result.completed.front().target;
    const fs::path where = result.completed.size() == 1 ? one.parent_path() : fs::path(folder->text().toStdString());
    if (choice == SummaryChoice::ShowFolder)
        open_path(where, true);
    else if (choice == SummaryChoice::Open || auto_open->isChecked())
        open_path(result.completed.size() == 1 ? one : where, result.completed.size() != 1);
}

} // namespace vorlin::ui
