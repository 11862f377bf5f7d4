#include "ui/main_window.h"

#include "ui/dialogs.h"
#include "ui/worker.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <set>

namespace vorlin::ui {
namespace {

namespace fs = std::filesystem;

fs::path to_path(const QString& text) { return fs::path(text.toStdString()); }

QString to_qstring(const fs::path& path) { return QString::fromStdString(path.string()); }

// A dropped folder is looked through up to this many entries.
constexpr std::size_t MAX_FOLDER_ENTRIES = 10'000;

bool admitted_suffix(const QString& name)
{
    const std::string suffix = lower_suffix(to_path(name));
    return std::find(INPUTS.begin(), INPUTS.end(), suffix) != INPUTS.end();
}

// The second line of a list row: "DOCX · 12.5 KB".
QString describe(const fs::path& path)
{
    QString extension = QString::fromStdString(path.extension().string()).mid(1).toUpper();
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    const QString shown = ec ? QString("No disponible") : QString::number(static_cast<double>(size) / 1024.0, 'f', 1) + " KB";
    return extension + " · " + shown;
}

struct Hint {
    const char* choice;
    const char* hint;
    const char* hint_pdf;
    const char* tooltip;
    const char* tooltip_pdf;
};

constexpr Hint HINTS[] = {
    {".original", "Cada documento conserva su formato; TXT/MD se guardan como Word.",
     "Cada documento conserva su formato; TXT/MD se guardan como Word.",
     "PDF → PDF y Word → Word; los originales se conservan.", "PDF → PDF y Word → Word; los originales se conservan."},
    {".docx", "", "PDF de entrada · Texto reconstruido.", "Conserva el formato de Word y las negritas originales.",
     "Los PDF se convierten en texto de lectura; no conservan su diseño ni sus imágenes."},
    {".pdf", "PDF de lectura · Diseño simplificado.", "PDF conserva diseño; Word y texto usan diseño de lectura.",
     "Los PDF pueden mantener sus páginas e imágenes. Word se exporta a PDF de lectura.",
     "Los PDF pueden mantener sus páginas e imágenes. Word se exporta a PDF de lectura."},
    {".html", "Diseño simplificado.", "Diseño simplificado.", "Lectura sencilla; no reproduce la maquetación de Word.",
     "Lectura sencilla; no reproduce la maquetación de Word."},
    {".txt", "Sin negritas ni formato.", "Sin negritas ni formato.", "Solo texto: no conserva negritas ni diseño.",
     "Solo texto: no conserva negritas ni diseño."},
    {".sin-enfasis", "Devuelve los libros EPUB convertidos a su estado original.",
     "Devuelve los libros EPUB convertidos a su estado original.",
     "Quita el énfasis que añadió este programa: el libro vuelve a ser idéntico al original.",
     "Quita el énfasis que añadió este programa: el libro vuelve a ser idéntico al original."},
};

const char* const HELP_TEXT[] = {
    "Añade uno o varios documentos con Ctrl/Cmd o Mayús, o arrástralos a la ventana. Cada selección se añade al "
    "lote. Quitar y Vaciar lista no borran archivos.",
    "Entradas: .docx y .pdf (32 MB), .txt y .md en UTF-8 (1 MB). PDF: hasta 500 páginas y 1.000.000 de caracteres; "
    "hasta 50 páginas reconocidas por OCR. Español e inglés incluidos. Las páginas de análisis se limitan a 16 "
    "millones de píxeles. No se admiten archivos cifrados. La vista previa muestra hasta 6.000 caracteres sin "
    "maquetación. Puedes ocultarla desde Vista o desde el botón de la cabecera.",
    "Formato original conserva PDF → PDF y Word → Word. El PDF original recibe énfasis gráfico localizado a 300 ppp; "
    "las zonas ambiguas se conservan con un aviso. La comparación de texto no representa la maquetación: usa Ver "
    "original y Ver resultado. La salida PDF desde Word y la lectura simplificada usan páginas A4 sin la maquetación "
    "original. HTML simplifica el diseño; TXT no guarda negritas. Con varios documentos, se guarda un resultado por "
    "archivo en la carpeta de destino, sin sobrescribir resultados anteriores.",
    "Todo se procesa en este equipo, sin cuentas ni envío de documentos. Los originales se conservan. El énfasis es "
    "una preferencia de lectura: no es un tratamiento ni garantiza mejoras de comprensión o de la dislexia.",
};

} // namespace

void MainWindow::set_files(const QStringList& given, bool append)
{
    if (worker) return;

    std::vector<fs::path> validated;
    for (const QString& file : given) {
        try {
            validated.push_back(validate_source(to_path(file)));
        } catch (const std::exception& error) {
            // ConversionError, file-system and value errors alike: nothing is added.
            Dialogs::current().warning(this, "Documento no válido", QString::fromStdString(user_message(error)));
            return;
        }
    }

    std::vector<fs::path> list = append ? paths : std::vector<fs::path>();
    const std::size_t former = list.size();
    std::vector<fs::path> fresh;
    for (const fs::path& path : validated) {
        const bool known = std::find(list.begin(), list.end(), path) != list.end() ||
                           std::find(fresh.begin(), fresh.end(), path) != fresh.end();
        if (!known) fresh.push_back(path);
    }
    if (append && fresh.empty()) return;

    const int row = fresh.empty() ? 0 : static_cast<int>(former);
    list.insert(list.end(), fresh.begin(), fresh.end());
    _set_paths(list, row);
    if (!fresh.empty()) settings->setValue("last_input", to_qstring(fresh.front().parent_path()));
}

void MainWindow::receive_files(const QStringList& arrived)
{
    setWindowState(windowState() & ~Qt::WindowMinimized); // a maximised window stays so
    raise();
    activateWindow();
    if (arrived.isEmpty()) return;
    if (worker) {
        waiting_files << arrived;
        set_status("Se añadirán " + QString::number(waiting_files.size()) +
                   " documento(s) a la lista al terminar la conversión.");
        return;
    }
    set_files(arrived, true);
}

void MainWindow::_set_paths(const std::vector<fs::path>& new_paths, int row)
{
    paths = new_paths;
    last_results.clear();

    {
        const QSignalBlocker blocker(files);
        files->clear();
        const QIcon icon = style()->standardIcon(QStyle::SP_FileIcon);
        for (const fs::path& path : paths) {
            auto* item = new QListWidgetItem(icon, to_qstring(path.filename()) + "\n" + describe(path), files);
            item->setSizeHint(QSize(0, 48));
            item->setToolTip(to_qstring(path));
        }
        if (!paths.empty())
            files->setCurrentRow(std::min(row, files->count() - 1), QItemSelectionModel::ClearAndSelect);
    }

    const QString count = QString::number(paths.size());
    file_count->setText(count);
    file_count->setAccessibleName(count + " documentos en el lote");
    convert_button->setText(paths.size() >= 2 ? "&Convertir " + count + " documentos" : QString("&Convertir"));

    _update_preview_layout();
    update_file_actions();
    update_format_hint();
    load_preview(files->currentRow());
}

void MainWindow::update_file_actions()
{
    const bool idle = !worker;
    const bool selected = !files->selectedItems().isEmpty();
    remove_button->setEnabled(idle && selected);
    remove_action->setEnabled(idle && selected);
    clear_button->setEnabled(idle && !paths.empty());
    convert_button->setEnabled(idle && !paths.empty());

    const int row = files->currentRow();
    const bool valid = row >= 0 && row < static_cast<int>(paths.size());
    const bool pdf = valid && lower_suffix(paths[static_cast<std::size_t>(row)]) == ".pdf";
    pdf_original->setVisible(pdf);
    pdf_result->setVisible(pdf);
    const bool has_result = valid && std::any_of(last_results.begin(), last_results.end(), [&](const Result& result) {
                                return result.source == paths[static_cast<std::size_t>(row)];
                            });
    pdf_result->setEnabled(has_result);
}

void MainWindow::remove_files()
{
    if (worker) return;
    std::set<int> selected;
    for (const QListWidgetItem* item : files->selectedItems()) selected.insert(files->row(item));
    if (selected.empty()) return;
    std::vector<fs::path> kept;
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (!selected.contains(static_cast<int>(i))) kept.push_back(paths[i]);
    _set_paths(kept, *selected.begin());
}

void MainWindow::clear_files()
{
    if (!worker) _set_paths({});
}

void MainWindow::update_format_hint()
{
    const QString choice = format->currentData().toString();
    const bool pdf_input = std::any_of(paths.begin(), paths.end(),
                                       [](const fs::path& path) { return lower_suffix(path) == ".pdf"; });
    const Hint* hint = &HINTS[0];
    for (const Hint& candidate : HINTS)
        if (choice == candidate.choice) hint = &candidate;

    QString text = QString::fromUtf8(pdf_input ? hint->hint_pdf : hint->hint);
    const bool pdf_output = choice == ".pdf" || choice == ".original";
    if (pdf_input && pdf_output && pdf_mode->currentData().toString() == "reading")
        text = "PDF de lectura · Texto reconstruido, sin imágenes ni diseño original.";
    format_hint->setText(text);
    format_hint->setVisible(!(choice == ".docx" && !pdf_input));
    format->setToolTip(QString::fromUtf8(pdf_input ? hint->tooltip_pdf : hint->tooltip));
    pdf_mode->setVisible(pdf_input && pdf_output);
    pdf_options->setVisible(pdf_input);
}

void MainWindow::choose_pdf_options()
{
    QDialog dialog(this);
    dialog.setWindowTitle("Opciones de PDF");
    auto* layout = new QFormLayout(&dialog);
    auto* explanation = new QLabel(
        "OCR local con español e inglés incluidos. El modo automático reconoce imágenes cuando hace falta.");
    explanation->setWordWrap(true);
    layout->addRow(explanation);
    auto* recognition = new QComboBox;
    recognition->addItem("Automático", "auto");
    recognition->addItem("Repetir reconocimiento", "force");
    recognition->addItem("No usar OCR", "off");
    recognition->setCurrentIndex(std::max(0, recognition->findData(ocr_policy)));
    layout->addRow("Reconocimiento", recognition);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addRow(buttons);

    if (!Dialogs::current().run(dialog)) return;
    ocr_policy = recognition->currentData().toString();
    save_preferences();
    preview->reread();
    load_preview(files->currentRow());
}

void MainWindow::show_document(bool, bool original)
{
    const int row = files->currentRow();
    if (row < 0 || row >= static_cast<int>(paths.size())) return;
    const fs::path& current = paths[static_cast<std::size_t>(row)];
    std::optional<fs::path> file;
    if (original) {
        file = current;
    } else {
        const auto found = std::find_if(last_results.begin(), last_results.end(),
                                        [&](const Result& result) { return result.source == current; });
        if (found != last_results.end()) file = found->target;
    }
    std::error_code ec;
    if (file && fs::is_regular_file(*file, ec)) Dialogs::current().open_url(QUrl::fromLocalFile(to_qstring(*file)));
}

void MainWindow::show_help()
{
    QStringList paragraphs;
    for (const char* paragraph : HELP_TEXT) paragraphs << QString::fromUtf8(paragraph);
    Dialogs::current().information(this, "Formatos y privacidad", paragraphs.join("\n\n"));
}

void MainWindow::choose_files()
{
    const QString start = settings->value("last_input", QDir::homePath()).toString();
    const QStringList chosen = Dialogs::current().open_files(this, "Añadir documentos", start,
                                                             "Documentos compatibles (*.docx *.epub *.pdf *.txt *.md)");
    if (!chosen.isEmpty()) set_files(chosen, true);
}

void MainWindow::choose_folder()
{
    const QString chosen = Dialogs::current().existing_folder(this, "Carpeta de destino", folder->text());
    if (!chosen.isEmpty()) folder->setText(chosen);
}

void MainWindow::show_folder()
{
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(fs::absolute(to_path(folder->text()), ec), ec);
    if (!ec && fs::is_directory(target, ec)) Dialogs::current().open_url(QUrl::fromLocalFile(to_qstring(target)));
}

void MainWindow::save_preferences()
{
    settings->setValue("theme", theme->currentText());
    settings->setValue("percent", percent->value());
    settings->setValue("minimum", minimum->value());
    settings->setValue("format", format->currentData().toString());
    settings->setValue("destination", folder->text());
    settings->setValue("auto_open", auto_open->isChecked());
    settings->setValue("preview_visible", preview_action->isChecked());
    settings->setValue("pdf_mode", pdf_mode->currentData().toString());
    settings->setValue("ocr_policy", ocr_policy);
    // On disk a moment later: a slider dragged through twenty values is
    // written once.
    if (!sync_timer_) {
        sync_timer_ = new QTimer(this);
        sync_timer_->setSingleShot(true);
        sync_timer_->setInterval(300);
        connect(sync_timer_, &QTimer::timeout, this, [this] { settings->sync(); });
    }
    sync_timer_->start();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* mime = event->mimeData();
    if (worker || !mime || !mime->hasUrls() || mime->urls().isEmpty()) return;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile()) return;
        const QString name = url.toLocalFile();
        std::error_code ec;
        if (!admitted_suffix(name) && !fs::is_directory(to_path(name), ec)) return;
    }
    event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    // A folder brings the documents it holds, by name, not its subfolders'.
    QStringList dropped;
    QString without_documents;
    for (const QUrl& url : event->mimeData()->urls()) {
        const QString name = url.toLocalFile();
        std::error_code ec;
        if (!fs::is_directory(to_path(name), ec)) {
            dropped << name;
            continue;
        }
        std::vector<fs::path> held;
        std::size_t looked = 0;
        for (fs::directory_iterator entry(to_path(name), ec), end;
             !ec && entry != end && ++looked <= MAX_FOLDER_ENTRIES; entry.increment(ec))
            if (entry->is_regular_file(ec) && admitted_suffix(to_qstring(entry->path()))) held.push_back(entry->path());
        std::sort(held.begin(), held.end());
        if (held.empty() && without_documents.isEmpty()) without_documents = to_qstring(to_path(name).filename());
        for (const fs::path& path : held) dropped << to_qstring(path);
    }
    event->acceptProposedAction();
    // After the drop has ended: a box must not hold the program it came from.
    QTimer::singleShot(0, this, [this, dropped, without_documents] {
        if (!dropped.isEmpty()) set_files(dropped, true);
        if (!without_documents.isEmpty())
            Dialogs::current().warning(this, "Documento no válido",
                                       "La carpeta " + without_documents + " no contiene documentos compatibles.");
    });
}

void MainWindow::end_session()
{
    // Their outcome is not wanted: no summary, no next reading. Cancelled
    // jobs end within moments (a PDF job kills its worker group).
    for (Worker* running : {worker, preview->worker}) {
        if (!running) continue;
        QObject::disconnect(running, nullptr, nullptr, nullptr);
        running->requestInterruption();
    }
    for (Worker* running : {worker, preview->worker})
        if (running) running->wait();
    save_preferences();
    save_window_state();
    // Every event loop ends, a dialog's too; the session folder goes with
    // the program's normal exit.
    QCoreApplication::exit(0);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (worker) {
        // Asked once; the window closes by itself when the job has ended.
        if (!close_after_job) {
            if (!Dialogs::current().question(this, "Cerrar Vorlin Reader", "¿Cancelar la conversión en curso?")) {
                event->ignore();
                return;
            }
            // The job may have ended while the question was open.
            if (worker) {
                close_after_job = true;
                cancel();
            }
        }
        if (worker) {
            set_status("Cancelando el trabajo. Espera a que termine antes de cerrar.");
            event->ignore();
            return;
        }
    }
    close_after_job = false;
    // A preview reading is not worth keeping the window for: it is
    // interrupted, and waited for as the window goes.
    preview->drop();
    save_preferences();
    save_window_state();
    event->accept();
}

} // namespace vorlin::ui
