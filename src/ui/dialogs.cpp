#include "ui/dialogs.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

namespace vorlin::ui {
namespace {

Dialogs* installed = nullptr;
// The question on screen, which withdraw_question closes.
QPointer<QMessageBox> open_question;

int run_file_dialog(QFileDialog& dialog, QWidget* parent)
{
    size_file_dialog(dialog, parent);
    return dialog.exec();
}

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
// Qt hands a file to xdg-open and reports success once that has started,
// whether or not the desktop has an application for the file; xdg-mime says
// so beforehand. Where it cannot be asked (no xdg-mime, a sandbox whose
// portal chooses), Qt's own answer stands.
bool desktop_has_application(const QUrl& url)
{
    if (!url.isLocalFile() || qEnvironmentVariableIsSet("FLATPAK_ID") || qEnvironmentVariableIsSet("SNAP"))
        return true;
    const QString tool = QStandardPaths::findExecutable("xdg-mime");
    if (tool.isEmpty()) return true;
    const QString type = QMimeDatabase().mimeTypeForFile(url.toLocalFile()).name();
    QProcess query;
    query.start(tool, {"query", "default", type});
    if (!query.waitForFinished(3000)) {
        query.kill();
        query.waitForFinished();
        return true;
    }
    return query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0 ||
           !query.readAllStandardOutput().trimmed().isEmpty();
}
#else
bool desktop_has_application(const QUrl&) { return true; }
#endif

} // namespace

void size_file_dialog(QFileDialog& dialog, QWidget* parent)
{
    const QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1000, 700);
    dialog.resize(std::min(900, room.width() * 9 / 10), std::min(600, room.height() * 8 / 10));
}

std::unique_ptr<QMessageBox> summary_box(QWidget* parent, const QString& title, const QString& text,
                                         const QString& informative, const QString& details, bool results)
{
    auto box = std::make_unique<QMessageBox>(parent);
    box->setIcon(QMessageBox::NoIcon);
    box->setWindowTitle(title);
    box->setText(text);
    box->setInformativeText(informative);
    box->setDetailedText(details);
    QList<QPushButton*> ours;
    if (results) {
        ours << box->addButton("Abrir", QMessageBox::ActionRole);
        ours.back()->setObjectName("open");
        ours << box->addButton("Mostrar en la carpeta", QMessageBox::ActionRole);
        ours.back()->setObjectName("showFolder");
    }
    ours << box->addButton(QMessageBox::Ok);
    box->setDefaultButton(ours.back());
    // The details button (the box's only other one) would become the default
    // while it has the focus, and Enter would hide the details instead of
    // closing the box.
    for (QPushButton* button : box->findChildren<QPushButton*>())
        if (!ours.contains(button)) button->setAutoDefault(false);
    return box;
}

QStringList Dialogs::open_files(QWidget* parent, const QString& title, const QString& folder, const QString& filter)
{
    QFileDialog dialog(parent, title, folder, filter);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    return run_file_dialog(dialog, parent) == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

QString Dialogs::existing_folder(QWidget* parent, const QString& title, const QString& folder)
{
    QFileDialog dialog(parent, title, folder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    return run_file_dialog(dialog, parent) == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
}

QString Dialogs::save_file(QWidget* parent, const QString& title, const QString& proposed, const QString& filter)
{
    QFileDialog dialog(parent, title, proposed, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    return run_file_dialog(dialog, parent) == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
}

SummaryChoice Dialogs::summary(QWidget* parent, const QString& title, const QString& text, const QString& informative,
                               const QString& details, bool results)
{
    const std::unique_ptr<QMessageBox> box = summary_box(parent, title, text, informative, details, results);
    box->exec();
    const QAbstractButton* clicked = box->clickedButton();
    if (clicked && clicked->objectName() == "open") return SummaryChoice::Open;
    if (clicked && clicked->objectName() == "showFolder") return SummaryChoice::ShowFolder;
    return SummaryChoice::Close;
}

bool Dialogs::question(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    open_question = &box;
    const int answer = box.exec();
    open_question = nullptr;
    return answer == QMessageBox::Yes;
}

void Dialogs::withdraw_question()
{
    if (open_question) open_question->done(QMessageBox::No);
}

void Dialogs::warning(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::warning(parent, title, text);
}

bool Dialogs::offer_folder(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Close, parent);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPushButton* folder = box.addButton("Mostrar en la carpeta", QMessageBox::AcceptRole);
    box.setDefaultButton(folder);
    box.exec();
    return box.clickedButton() == folder;
}

void Dialogs::information(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::information(parent, title, text);
}

bool Dialogs::run(QDialog& dialog) { return dialog.exec() == QDialog::Accepted; }

bool Dialogs::open_url(const QUrl& url) { return desktop_has_application(url) && QDesktopServices::openUrl(url); }

Dialogs& Dialogs::current()
{
    static Dialogs real;
    return installed ? *installed : real;
}

void Dialogs::install(Dialogs* dialogs) { installed = dialogs; }

} // namespace vorlin::ui
