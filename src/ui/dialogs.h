#pragma once

// Every modal dialog and desktop-services call of the window goes through
// Dialogs, so that tests can answer them without ever entering a modal loop.

#include <QString>
#include <QStringList>

class QDialog;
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
    // A Sí/No question; true for Sí.
    virtual bool question(QWidget* parent, const QString& title, const QString& text);
    virtual void warning(QWidget* parent, const QString& title, const QString& text);
    virtual void information(QWidget* parent, const QString& title, const QString& text);
    // Runs a modal dialog; true when it was accepted.
    virtual bool run(QDialog& dialog);
    // Opens a file or folder with the desktop's default application.
    virtual bool open_url(const QUrl& url);

    // The instance in use. install(nullptr) restores the real dialogs.
    static Dialogs& current();
    static void install(Dialogs* dialogs);
};

} // namespace vorlin::ui
