#include "ui/dialogs.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace vorlin::ui {
namespace {

Dialogs* installed = nullptr;

} // namespace

QStringList Dialogs::open_files(QWidget* parent, const QString& title, const QString& folder, const QString& filter)
{
    return QFileDialog::getOpenFileNames(parent, title, folder, filter);
}

QString Dialogs::existing_folder(QWidget* parent, const QString& title, const QString& folder)
{
    return QFileDialog::getExistingDirectory(parent, title, folder);
}

QString Dialogs::save_file(QWidget* parent, const QString& title, const QString& proposed, const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, title, proposed, filter, nullptr, QFileDialog::DontConfirmOverwrite);
}

SummaryChoice Dialogs::summary(QWidget* parent, const QString& title, const QString& text, const QString& informative,
                               const QString& details, bool results)
{
    QMessageBox box(parent);
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(title);
    box.setText(text);
    box.setInformativeText(informative);
    box.setDetailedText(details);
    QPushButton* open = results ? box.addButton("Abrir", QMessageBox::ActionRole) : nullptr;
    QPushButton* show = results ? box.addButton("Mostrar en la carpeta", QMessageBox::ActionRole) : nullptr;
    box.setDefaultButton(box.addButton(QMessageBox::Ok));
    box.exec();
    if (box.clickedButton() && box.clickedButton() == open) return SummaryChoice::Open;
    if (box.clickedButton() && box.clickedButton() == show) return SummaryChoice::ShowFolder;
    return SummaryChoice::Close;
}

bool Dialogs::question(QWidget* parent, const QString& title, const QString& text)
{
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

void Dialogs::warning(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::warning(parent, title, text);
}

void Dialogs::information(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::information(parent, title, text);
}

bool Dialogs::run(QDialog& dialog) { return dialog.exec() == QDialog::Accepted; }

bool Dialogs::open_url(const QUrl& url) { return QDesktopServices::openUrl(url); }

Dialogs& Dialogs::current()
{
    static Dialogs real;
    return installed ? *installed : real;
}

void Dialogs::install(Dialogs* dialogs) { installed = dialogs; }

} // namespace vorlin::ui
