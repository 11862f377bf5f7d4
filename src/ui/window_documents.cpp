#include "ui/main_window.h"

#include "ui/dialogs.h"
#include "ui/wording.h"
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
// The refused documents an addition names one by one; the rest are counted.
constexpr qsizetype MAX_NAMED_REFUSALS = 10;

// Decides by the name alone, without touching the disk, so it is cheap enough to run on each file
// of a drag or a dropped folder. Whether the content can be used is left to validate_source.
bool admitted_suffix(const QString& name)
{
    const std::string suffix = lower_suffix(to_path(name));
    return std::find(INPUTS.begin(), INPUTS.end(), suffix) != INPUTS.end();
}

// The second line of a list row: "DOCX · 12.5 KB".
QString describe(const fs::path& path)
{
    // mid(1) drops the leading dot, so ".docx" becomes "DOCX"; a name without an extension gives
    // an empty kind.
    QString extension = QString::fromStdString(path.extension().string()).mid(1).toUpper();
    std::error_code ec;
    // The error_code overload does not throw, so a file that has vanished or cannot be queried
    // still gets a row, with "No disponible" in place of its size. Otherwise 12800 bytes / 1024
    // gives "12.5 KB".
    const auto size = fs::file_size(path, ec);
    const QString shown = ec ? QString("No disponible") : QString::number(static_cast<double>(size) / 1024.0, 'f', 1) + " KB";
    return extension + " · " + shown;
}

// What the window says about one output format. choice matches the data of an entry in the format
// selector; the _pdf variants are used when the batch holds at least one PDF.
struct Hint {
    const char* choice;
    const char* hint;
    const char* hint_pdf;
    const char* tooltip;
    const char* tooltip_pdf;
};

// The first entry doubles as the fallback for a choice found in none of them, so its position
// matters. The empty .docx hint is never seen: update_format_hint hides the label in that case.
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
};

// The first paragraph names the platform's key for selecting several files.
const char* const HELP_TEXT[] = {
    "Añade uno o varios documentos con %1 o Mayús, o arrástralos a la ventana. Cada selección se añade al "
    "lote. Quitar y Vaciar lista no borran archivos.",
    "Entradas: .docx, .epub, .odt, .fodt y .pdf (32 MB), .txt y .md en UTF-8 (1 MB). PDF: hasta 500 páginas y 1.000.000 de "
    "caracteres; hasta 50 páginas reconocidas por OCR. Español e inglés incluidos. Las páginas de análisis se limitan a 16 "
    "millones de píxeles. No se admiten archivos cifrados. La vista previa muestra hasta 6.000 caracteres sin "
    "maquetación. Puedes ocultarla desde Vista o desde el botón de la cabecera.",
    "Formato original conserva PDF → PDF, Word → Word y OpenDocument → OpenDocument. El PDF original recibe énfasis gráfico localizado a 300 ppp; "
    "las zonas ambiguas se conservan con un aviso. La comparación de texto no representa la maquetación: usa Ver "
    "original y Ver resultado. La salida PDF desde Word y la lectura simplificada usan páginas A4 sin la maquetación "
    "original. HTML simplifica el diseño; TXT no guarda negritas. Con varios documentos, se guarda un resultado por "
    "archivo en la carpeta de destino, sin sobrescribir resultados anteriores.",
    "Aspecto de lectura (menú Vista o botón Aspecto): espaciado, fondo y tamaño de letra para la vista previa y los "
    "resultados PDF de lectura y HTML. Word, el PDF conservado y los libros EPUB mantienen su diseño: ajusta estos "
    "valores en el programa con que los leas.",
    "Las negritas al inicio de las palabras son una preferencia de comodidad. El espaciado sigue los valores de la "
    "norma WCAG 2.1 y de estudios de lectura con dislexia; los fondos cálidos (crema, melocotón, naranja, amarillo) "
    "son los de un estudio con lectores hispanohablantes; el tamaño de letra crece un cuarto o la mitad. Elige lo "
    "que te resulte cómodo.",
    "Todo se procesa en este equipo, sin cuentas ni envío de documentos. Los originales se conservan. El énfasis es "
    "una preferencia de lectura: no es un tratamiento ni garantiza mejoras de comprensión o de la dislexia.",
};

} // namespace

// Adds the given files to the batch, or replaces it when append is false. Documents that pass are
// installed before the refusals are reported, so one bad file does not hold back the others.
void MainWindow::set_files(const QStringList& given, bool append)
{
    // The batch must not change under a running conversion. Files given now are dropped, which is
    // why receive_files queues them itself before getting here.
    if (worker) return;

    // What can be read is added; what cannot is named, each with its reason.
    std::vector<fs::path> validated;
    QStringList refused;
    for (const QString& file : given) {
        try {
            // Duplicates are compared on the path validate_source returns, not on the text that
            // was given.
            validated.push_back(validate_source(to_path(file)));
        } catch (const std::exception& error) {
            // ConversionError, file-system and value errors alike.
            refused << to_qstring(to_path(file).filename()) + ": " + QString::fromStdString(user_message(error));
        }
    }

    std::vector<fs::path> list = append ? paths : std::vector<fs::path>();
    // Index at which the first new document will land: with three documents already listed, the
    // additions start at row 3.
    const std::size_t former = list.size();
    std::vector<fs::path> fresh;
    for (const fs::path& path : validated) {
        // Checked against the batch and against this same addition. With a listed, adding b, b, a
        // leaves just b in fresh.
        const bool known = std::find(list.begin(), list.end(), path) != list.end() ||
                           std::find(fresh.begin(), fresh.end(), path) != fresh.end();
        if (!known) fresh.push_back(path);
    }
    // An addition that brings nothing new leaves the list, its selection and the last results
    // alone, since _set_paths would reset them. A replacement goes through even when everything
    // was refused, and then empties the list.
    if (!append || !fresh.empty()) {
        const int row = fresh.empty() ? 0 : static_cast<int>(former);
        list.insert(list.end(), fresh.begin(), fresh.end());
        _set_paths(list, row);
        // The next file dialog starts in the folder of the first document added.
        if (!fresh.empty()) settings->setValue("last_input", to_qstring(fresh.front().parent_path()));
    }
    if (refused.isEmpty()) return;

    const qsizetype count = refused.size();
    // With 12 refusals, ten are named and the closing line counts the other 2; with exactly ten,
    // no such line is added.
    QStringList named = refused.mid(0, MAX_NAMED_REFUSALS);
    if (count > MAX_NAMED_REFUSALS) named << "… y " + counted(count - MAX_NAMED_REFUSALS, "más", "más") + ".";
    const QString heading = count == 1 ? QString("No se añadió este documento:")
                                       : "No se añadieron estos " + counted(count, "documento", "documentos") + ":";
    QString text = heading + "\n\n" + named.join("\n");
    // When part of the selection did get in, the warning says how many, so it does not read as a
    // total failure.
    if (!fresh.empty()) {
        const auto added = static_cast<long long>(fresh.size());
        text += "\n\n" + counted(added, "documento se añadió", "documentos se añadieron") + " a la lista.";
    }
    Dialogs::current().warning(this, count == 1 ? "Documento no válido" : "Documentos no válidos", text);
}

// Takes files handed to the window from outside its own dialogs. It comes to the front even when
// nothing arrived, so an empty list simply shows the window.
void MainWindow::receive_files(const QStringList& arrived)
{
    setWindowState(windowState() & ~Qt::WindowMinimized); // a maximised window stays so
    raise();
    activateWindow();
    if (arrived.isEmpty()) return;
    if (worker) {
        // Queued unchecked; validation waits until the files are really added. The status counts
        // the whole queue, so two files followed by one more are announced as three.
        waiting_files << arrived;
        set_status((waiting_files.size() == 1 ? "Se añadirá " : "Se añadirán ") +
                   counted(waiting_files.size(), "documento", "documentos") + " a la lista al terminar la conversión.");
        return;
    }
    set_files(arrived, true);
}

namespace {

// A row of the list: the name, and below it the kind and size, or that the
// document does not convert (the reason in its tooltip).
void show_row(QListWidgetItem* item, const fs::path& path, const QString* problem, const QStyle* style)
{
    // A null problem means the document is expected to convert. A failing one skips describe, and
    // so the size query on disk.
    item->setText(to_qstring(path.filename()) + "\n" + (problem ? QString("No se puede convertir") : describe(path)));
    item->setIcon(style->standardIcon(problem ? QStyle::SP_MessageBoxWarning : QStyle::SP_FileIcon));
    item->setToolTip(problem ? to_qstring(path) + "\n" + *problem : to_qstring(path));
}

} // namespace

// Installs a new batch and brings what depends on it into line. row is the row to make current and
// may lie past the end.
void MainWindow::_set_paths(const std::vector<fs::path>& new_paths, int row)
{
    paths = new_paths;
    // Results belong to the batch that produced them: after any change to the list, "see result"
    // stays disabled until a new conversion.
    last_results.clear();
    // Failures are remembered for documents still listed. One that is removed and added again
    // starts without its old mark.
    std::erase_if(unreadable, [&](const auto& entry) {
        return std::find(paths.begin(), paths.end(), entry.first) == paths.end();
    });

    {
        // Clearing and refilling would otherwise emit selection changes while rows and paths
        // disagree. As the signals are held back, the actions and the preview have to be refreshed
        // by hand below.
        const QSignalBlocker blocker(files);
        files->clear();
        // The items are created blank first, because show_rows fills just the rows that already
        // exist.
        for (std::size_t i = 0; i < paths.size(); ++i) new QListWidgetItem(files);
        show_rows();
        // Removing the last of three rows asks for row 2 with two left, and the minimum brings it
        // to 1. An empty batch has no current row.
        if (!paths.empty())
            files->setCurrentRow(std::min(row, files->count() - 1), QItemSelectionModel::ClearAndSelect);
    }

    const QString count = QString::number(paths.size());
    file_count->setText(count);
    file_count->setAccessibleName(counted(static_cast<long long>(paths.size()), "documento", "documentos") +
                                  " en el lote");

    _update_preview_layout();
    update_file_actions();
    update_format_hint();
    // For an empty batch currentRow() is -1, and load_preview receives that value.
    load_preview(files->currentRow());
}

// Rewrites the rows in place, keeping selection and current row, so it can be called whenever a
// change of format or a failed reading alters what would convert.
void MainWindow::show_rows()
{
    for (std::size_t row = 0; row < paths.size() && row < static_cast<std::size_t>(files->count()); ++row) {
        QListWidgetItem* item = files->item(static_cast<int>(row));
        // Only the height is meant to count; the width of 0 asks for no horizontal room, however
        // long the file name.
        item->setSizeHint(QSize(0, DOCUMENT_ROW));
        const fs::path& path = paths[row];
        // at() finds its entry here because known_to_fail is true only for documents present in
        // unreadable.
        show_row(item, path, known_to_fail(path) ? &unreadable.at(path) : nullptr, style());
    }
}

void MainWindow::mark_unreadable(const fs::path& document, const QString& reason)
{
    // A reading may finish after its document was taken off the list; storing the reason then
    // would leave an entry for a document that is not in the batch.
    if (std::find(paths.begin(), paths.end(), document) == paths.end()) return;
    unreadable[document] = reason;
    show_rows();
    update_file_actions();
}

// Tells whether a document would fail with the options chosen now, so the answer can change
// without a new reading. Callers that show it must refresh when the format or PDF mode changes.
bool MainWindow::known_to_fail(const fs::path& document) const
{
    if (!unreadable.contains(document)) return false;
    if (lower_suffix(document) != ".pdf") return true;
    const QString choice = format->currentData().toString();
    const bool kept_as_pdf = choice == ".pdf" || choice == ".original";
    // A PDF whose text could not be read can still be converted when its pages are kept. With
    // ".original" or ".pdf" and a mode other than "reading" it is not counted as failing; with
    // ".docx", or in "reading" mode, it is.
    return !kept_as_pdf || pdf_mode->currentData().toString() == "reading";
}

std::vector<fs::path> MainWindow::convertible() const
{
    std::vector<fs::path> kept;
    for (const fs::path& path : paths)
        if (!known_to_fail(path)) kept.push_back(path);
    return kept;
}

namespace {

// What we can give back as it was: books and OpenDocument texts.
bool restorable(const fs::path& path)
{
    const std::string suffix = lower_suffix(path);
    return suffix == ".epub" || suffix == ".odt" || suffix == ".fodt";
}

} // namespace

// The selected rows that can be restored, in list order. update_file_actions uses it to decide
// whether restoring is offered.
std::vector<fs::path> MainWindow::selected_books() const
{
    std::vector<fs::path> books;
    for (int row = 0; row < files->count() && row < static_cast<int>(paths.size()); ++row) {
        const fs::path& path = paths[static_cast<std::size_t>(row)];
        if (files->item(row)->isSelected() && restorable(path)) books.push_back(path);
    }
    return books;
}

// Derives the state of the buttons and actions afresh from worker, selection, batch, failures and
// results. It keeps nothing of its own, so it has to be called after any of these change.
void MainWindow::update_file_actions()
{
    const bool idle = !worker;
    const bool selected = !files->selectedItems().isEmpty();
    remove_button->setEnabled(idle && selected);
    remove_action->setEnabled(idle && selected);
    clear_button->setEnabled(idle && !paths.empty());
    restore_action->setEnabled(idle && !selected_books().empty());
    // Only what would convert is counted, and nothing to convert is no
    // button to press.
    const std::size_t ready = convertible().size();
    convert_button->setEnabled(idle && ready != 0);
    // The number appears from two documents up: one ready shows plain "Convertir", three show
    // "Convertir 3 documentos". The ampersand marks the keyboard shortcut.
    convert_button->setText(ready >= 2 ? "&Convertir " + QString::number(ready) + " documentos"
                                       : QString("&Convertir"));

    const int row = files->currentRow();
    const bool valid = row >= 0 && row < static_cast<int>(paths.size());
    // valid is tested first because the current row is -1 when nothing is current, which must not
    // be used as an index.
    const bool pdf = valid && lower_suffix(paths[static_cast<std::size_t>(row)]) == ".pdf";
    pdf_original->setVisible(pdf);
    pdf_result->setVisible(pdf);
    std::error_code ec;
    // Asks the disk, so the button goes grey if the original has been moved or deleted since it
    // was added.
    pdf_original->setEnabled(pdf && fs::is_regular_file(paths[static_cast<std::size_t>(row)], ec));
    // Results are matched by source path, not by row, since documents that failed have no result
    // and the two lists need not line up.
    const bool has_result = valid && std::any_of(last_results.begin(), last_results.end(), [&](const Result& result) {
                                return result.source == paths[static_cast<std::size_t>(row)];
                            });
    pdf_result->setEnabled(has_result);
    pdf_result->setToolTip(has_result ? QString() : "Aún no hay un resultado de este documento.");
}

void MainWindow::remove_files()
{
    if (worker) return;
    // Rows are gathered in a set because it is ordered: its first element is the topmost removed
    // row, whatever order the selection comes in.
    std::set<int> selected;
    for (const QListWidgetItem* item : files->selectedItems()) selected.insert(files->row(item));
    if (selected.empty()) return;
    std::vector<fs::path> kept;
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (!selected.contains(static_cast<int>(i))) kept.push_back(paths[i]);
    // The document that moves up into the topmost gap becomes current. Removing rows 1 and 3 of
    // five makes row 1 current, which was row 2 before.
    _set_paths(kept, *selected.begin());
}

void MainWindow::clear_files()
{
    if (!worker) _set_paths({});
}

// Adjusts the hint, tooltip and PDF controls to the chosen format and to whether the batch holds a
// PDF; it depends on both, so a change in either calls for it.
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
    // Reading mode rebuilds the text instead of keeping the pages, so the general hint about PDF
    // output would mislead and is replaced.
    if (pdf_input && pdf_output && pdf_mode->currentData().toString() == "reading")
        text = "PDF de lectura · Texto reconstruido, sin imágenes ni diseño original.";
    format_hint->setText(text);
    format_hint->setVisible(!(choice == ".docx" && !pdf_input));
    format->setToolTip(QString::fromUtf8(pdf_input ? hint->tooltip_pdf : hint->tooltip));
    // The mode matters just for PDF in and PDF out; for other outputs the choice is hidden. The
    // recognition options below stay visible for any PDF input, as they affect how its text is
    // read.
    pdf_mode->setVisible(pdf_input && pdf_output);
    pdf_mode_label->setVisible(pdf_input && pdf_output);
    pdf_options->setVisible(pdf_input);
    // Whether a PDF whose text could not be read converts depends on both.
    if (!unreadable.empty()) {
        show_rows();
        update_file_actions();
    }
}

void MainWindow::choose_pdf_options()
{
    // The dialog lives on the stack and owns the widgets added to its layout, so the choice must
    // be read before this method returns.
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
    // findData gives -1 for a stored policy that matches no entry; max turns that into 0, the
    // automatic mode.
    recognition->setCurrentIndex(std::max(0, recognition->findData(ocr_policy)));
    layout->addRow("Reconocimiento", recognition);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addRow(buttons);

    // Cancelling leaves policy, failure marks and preview untouched.
    if (!Dialogs::current().run(dialog)) return;
    ocr_policy = recognition->currentData().toString();
    save_preferences();
    // What a PDF's reading failed on may depend on the recognition.
    std::erase_if(unreadable, [](const auto& entry) { return lower_suffix(entry.first) == ".pdf"; });
    show_rows();
    update_file_actions();
    // The preview was read under the former policy, so it is told to read again before the current
    // document is loaded.
    preview->reread();
    load_preview(files->currentRow());
}

// Opens the current document or its latest result in the system's application. With no current
// row, or no result yet, nothing happens.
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
    if (!file) return;
    std::error_code ec;
    // The file may have been moved since the buttons were last updated. Besides the warning, the
    // actions are recomputed so they match the disk again.
    if (!fs::is_regular_file(*file, ec)) {
        Dialogs::current().warning(this, "No se pudo abrir el documento",
                                   "El archivo ya no está en su carpeta:\n" + to_qstring(*file));
        update_file_actions();
        return;
    }
    open_path(*file);
}

// Tries the target itself first. If no application opens a document, its folder is offered
// instead; a folder that fails has no further fallback and is reported.
void MainWindow::open_path(const fs::path& path, bool is_folder)
{
    const auto open = [](const fs::path& target) {
        return Dialogs::current().open_url(QUrl::fromLocalFile(to_qstring(target)));
    };
    const auto folder_failed = [this](const fs::path& holder) {
        Dialogs::current().warning(this, "No se pudo abrir la carpeta",
                                   "Ninguna aplicación de este equipo abrió la carpeta:\n" + to_qstring(holder));
    };
    if (open(path)) return;
    if (is_folder) {
        folder_failed(path);
        return;
    }
    const fs::path holder = path.parent_path();
    // Declining the offer ends here without another message.
    if (!Dialogs::current().offer_folder(this, "No se pudo abrir el documento",
                                         "Ninguna aplicación de este equipo abrió " + to_qstring(path.filename()) +
                                             ". Puedes abrirlo desde su carpeta:\n" + to_qstring(holder)))
        return;
    if (!open(holder)) folder_failed(holder);
}

void MainWindow::show_help()
{
    QStringList paragraphs;
    for (const char* paragraph : HELP_TEXT) paragraphs << QString::fromUtf8(paragraph);
    // The key is filled in for the first paragraph alone, as it is the one holding %1.
    paragraphs[0] = paragraphs[0].arg(selection_key());
    Dialogs::current().information(this, "Formatos y privacidad", paragraphs.join("\n\n"));
}

void MainWindow::choose_files()
{
    // last_input is written by set_files after a successful addition; until then the dialog starts
    // in the home folder.
    const QString start = settings->value("last_input", QDir::homePath()).toString();
    const QStringList chosen = Dialogs::current().open_files(this, "Añadir documentos", start,
                                                             "Documentos compatibles (*.docx *.epub *.odt *.fodt *.pdf *.txt *.md)");
    // A cancelled dialog returns an empty list and changes nothing.
    if (!chosen.isEmpty()) set_files(chosen, true);
}

void MainWindow::choose_folder()
{
    const QString chosen = Dialogs::current().existing_folder(this, "Carpeta de destino", folder->text());
    if (!chosen.isEmpty()) folder->setText(chosen);
}

namespace {

// The destination folder named in the field, links resolved; nothing when it
// is not an existing folder.
std::optional<fs::path> destination_folder(const QString& text)
{
    if (text.isEmpty()) return std::nullopt;
    std::error_code ec;
    // weakly_canonical accepts a path whose last parts do not exist, so the directory test on the
    // next line is what rejects a missing folder. Relative text is taken from the current
    // directory.
    const fs::path target = fs::weakly_canonical(fs::absolute(to_path(text), ec), ec);
    if (ec || !fs::is_directory(target, ec)) return std::nullopt;
    return target;
}

} // namespace

void MainWindow::show_folder()
{
    const std::optional<fs::path> target = destination_folder(folder->text());
    if (!target) {
        // The folder may have gone since the button was enabled; refreshing first leaves the
        // button grey behind the warning.
        update_folder_actions();
        Dialogs::current().warning(this, "No se pudo abrir la carpeta",
                                   "La carpeta de destino no existe:\n" + folder->text());
        return;
    }
    open_path(*target, true);
}

void MainWindow::update_folder_actions()
{
    // Works while a conversion runs too: its results appear there.
    const bool there = destination_folder(folder->text()).has_value();
    open_folder->setEnabled(there);
    destination_action->setEnabled(there);
    open_folder->setToolTip(there ? QString() : "La carpeta de destino no existe todavía.");
}

void MainWindow::save_preferences()
{
    settings->setValue("theme", theme->currentText());
    settings->setValue("percent", percent->value());
    settings->setValue("minimum", minimum->value());
    // Selectors such as this one are stored by their data, not by position or visible label, so
    // rewording or reordering the entries keeps saved choices valid.
    settings->setValue("format", format->currentData().toString());
    settings->setValue("destination", folder->text());
    settings->setValue("auto_open", auto_open->isChecked());
    settings->setValue("preview_visible", preview_action->isChecked());
    settings->setValue("pdf_mode", pdf_mode->currentData().toString());
    const ReadingStyle chosen = look();
    settings->setValue("spacing", QString::fromUtf8(name_of(chosen.spacing).data()));
    settings->setValue("background", QString::fromUtf8(name_of(chosen.background).data()));
    settings->setValue("text_size", QString::fromUtf8(name_of(chosen.size).data()));
    settings->setValue("ocr_policy", ocr_policy);
    // On disk a moment later: a slider dragged through twenty values is
    // written once.
    if (!sync_timer_) {
        // Created on the first save and owned by the window, then reused by later saves.
        sync_timer_ = new QTimer(this);
        sync_timer_->setSingleShot(true);
        sync_timer_->setInterval(300);
        connect(sync_timer_, &QTimer::timeout, this, [this] { settings->sync(); });
    }
    // Starting a running timer begins its 300 ms again. Changes at 0, 100 and 200 ms lead to one
    // sync at about 500 ms.
    sync_timer_->start();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // A set of files is taken when one of them may be a document; the others
    // are named with their reason once dropped.
    const QMimeData* mime = event->mimeData();
    // Without acceptance here the drop is not delivered, so nothing can be dropped while a
    // conversion runs.
    if (worker || !mime || !mime->hasUrls()) return;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile()) continue;
        const QString name = url.toLocalFile();
        std::error_code ec;
        // A folder is accepted unopened, which keeps the drag quick; whether it holds documents is
        // found out in dropEvent.
        if (admitted_suffix(name) || fs::is_directory(to_path(name), ec)) {
            event->acceptProposedAction();
            return;
        }
    }
}

void MainWindow::dropEvent(QDropEvent* event)
{
    // A folder brings the documents it holds, by name, not its subfolders'.
    QStringList dropped;
    QString without_documents;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (!url.isLocalFile()) continue;
        const QString name = url.toLocalFile();
        std::error_code ec;
        if (!fs::is_directory(to_path(name), ec)) {
            // Loose files are passed on whatever their suffix, so that set_files can name the
            // unsuitable ones with a reason. Files inside a folder are filtered silently instead.
            dropped << name;
            continue;
        }
        std::vector<fs::path> held;
        // Counts the entries visited, suitable or not, so a huge folder without documents also
        // stops at the limit. An error while advancing ends the listing and keeps what was found
        // so far.
        std::size_t looked = 0;
        for (fs::directory_iterator entry(to_path(name), ec), end;
             !ec && entry != end && ++looked <= MAX_FOLDER_ENTRIES; entry.increment(ec))
            if (entry->is_regular_file(ec) && admitted_suffix(to_qstring(entry->path()))) held.push_back(entry->path());
        // Directory iteration has no guaranteed order, so sorting gives the same batch order each
        // time.
        std::sort(held.begin(), held.end());
        // If several folders hold no documents, the warning names the first.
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

// Ends the program without asking, unlike closeEvent: both workers are stopped, then preferences
// and window state are saved, then the event loops are told to exit.
void MainWindow::end_session()
{
    // Their outcome is not wanted: no summary, no next reading. Cancelled
    // jobs end within moments (a PDF job kills its worker group).
    for (Worker* running : {worker, preview->worker}) {
        if (!running) continue;
        // Disconnected before the interruption, so no handler for a finished job can run and start
        // further work or show a message.
        QObject::disconnect(running, nullptr, nullptr, nullptr);
        running->requestInterruption();
    }
    // A separate loop, so both workers have been asked to stop before the first wait. They wind
    // down side by side instead of one after the other.
    for (Worker* running : {worker, preview->worker})
        if (running) running->wait();
    save_preferences();
    save_window_state();
    // Every event loop ends, a dialog's too; the session folder goes with
    // the program's normal exit.
    QCoreApplication::exit(0);
}

// Closes at once when idle. During a conversion the first request asks, and a yes cancels the job
// but keeps the window open until the worker is gone.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (worker) {
        // Asked once; the window closes by itself when the job has ended.
        if (!close_after_job) {
            // Withdrawn (answering No) if the conversion ends meanwhile.
            if (!Dialogs::current().question(this, "Cerrar Vorlin Reader",
                                             "¿Cancelar la conversión y cerrar Vorlin Reader?")) {
                event->ignore();
                return;
            }
            // The job may have ended as the reader answered.
            if (worker) {
                // Set before cancel() so the wish to close is already recorded when the job ends.
                // It also makes a further close attempt skip the question and just repeat the
                // status text.
                close_after_job = true;
                cancel();
            }
        }
        // Tested again because the job can end while the question is open; in that case closing
        // goes straight on below.
        if (worker) {
            set_status("Cancelando el trabajo. Espera a que termine antes de cerrar.");
            event->ignore();
            return;
        }
    }
    // Reached only when no conversion is left, so the pending request has been met.
    close_after_job = false;
    // A preview reading is not worth keeping the window for: it is
    // interrupted, and waited for as the window goes.
    preview->drop();
    save_preferences();
    save_window_state();
    event->accept();
}

} // namespace vorlin::ui
