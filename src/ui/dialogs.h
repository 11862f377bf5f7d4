#pragma once

// Every modal dialog and desktop-services call of the window goes through
// Dialogs, so that tests can answer them without ever entering a modal loop.

#include <QString>
#include <QStringList>

#include <memory>

class QDialog;
class QFileDialog;
class QMessageBox;
class QUrl;
class QWidget;

namespace vorlin::ui {

// What the reader chose in the conversion summary.
enum class SummaryChoice { Close, Open, ShowFolder };

class Dialogs {
public:
    virtual ~Dialogs() = default;

    virtual QStringList open_files(QWidget* parent, const QString& title, const QString& folder,
                                   const QString& filter);
    // Empty when the user cancels.
    virtual QString existing_folder(QWidget* parent, const QString& title, const QString& folder);
    // A save dialog that does not ask before an existing name; empty when cancelled.
    virtual QString save_file(QWidget* parent, const QString& title, const QString& proposed, const QString& filter);
    // The conversion summary: a modal box without icon with a detailed text,
    // offering "Abrir" and "Mostrar en la carpeta" when there are results.
    virtual SummaryChoice summary(QWidget* parent, const QString& title, const QString& text,
                                  const QString& informative, const QString& details, bool results);
    // A Sí/No question; true for Sí. A question withdrawn while it is open
    // answers false.
    virtual bool question(QWidget* parent, const QString& title, const QString& text);
    // Closes the question that is open, if any: what it asked is no longer
    // so (the conversion it was about has ended).
    virtual void withdraw_question();
    virtual void warning(QWidget* parent, const QString& title, const QString& text);
    // A warning about a file that could not be opened, offering "Mostrar en
    // la carpeta"; true when the reader chose it.
    virtual bool offer_folder(QWidget* parent, const QString& title, const QString& text);
    virtual void information(QWidget* parent, const QString& title, const QString& text);
    // Runs a modal dialog; true when it was accepted.
    virtual bool run(QDialog& dialog);
    // Opens a file or folder with the desktop's default application; false
    // when the desktop has none for it or could not start it.
    virtual bool open_url(const QUrl& url);

    // The instance in use. install(nullptr) restores the real dialogs.
    static Dialogs& current();
    static void install(Dialogs* dialogs);
};

// Qt's own file dialog opens small, with its columns cut: it is given up to
// 900 × 600, within the available area of the screen `parent` is on.
void size_file_dialog(QFileDialog& dialog, QWidget* parent);

// The box the real summary shows, not yet shown: "Abrir" (object name
// "open") and "Mostrar en la carpeta" ("showFolder") when there are results,
// and "Aceptar" as the default button, which keeps the keyboard focus when
// the details are shown or hidden, so that Enter always closes the box.
std::unique_ptr<QMessageBox> summary_box(QWidget* parent, const QString& title, const QString& text,
                                         const QString& informative, const QString& details, bool results);

} // namespace vorlin::ui
