#pragma once

// The window's preview reading: the text of the current document read on a
// background thread, one reading at a time. A reading that is no longer
// wanted (another document chosen, the preview hidden, the OCR policy
// changed) is interrupted and its outcome dropped; the latest wish is read
// once the running reading has ended.

#include "service/pdf_job_runner.h"
#include "ui/worker.h"

#include <QObject>
#include <QString>

#include <filesystem>
#include <optional>

namespace vorlin::ui {

class MainWindow;

class PreviewReader : public QObject {
    Q_OBJECT

public:
    explicit PreviewReader(MainWindow& window);
    // Interrupts a running reading and waits for it.
    ~PreviewReader() override;

    // The text shown in the panes (the last reading of the wanted document).
    QString text;
    // The running reading, if any.
    Worker* worker = nullptr;
    // Changes whenever a running reading's outcome must be dropped.
    int revision = 0;

    // Shows `document`'s text, reading it unless it is the one shown; no
    // document clears the panes. Reads only while the preview is visible and
    // no conversion runs.
    void show(const std::optional<std::filesystem::path>& document);
    // Drops the running reading (its outcome is not shown).
    void drop();
    // Drops the running reading and forgets the text read, so that the
    // document is read anew (the OCR policy changed).
    void reread();
    // Asks a running reading to stop, its outcome dropped; true when one was
    // running.
    bool interrupt();

private:
    void start();
    void ready(const QVariant& text);
    void failed(const QString& message);
    void finished();
    // A PDF's reading: how far its worker has come, and the text of the
    // pages it has read (told from the reading's thread).
    void paged(const PdfPages& pages, int revision);
    void progressed(int percent);
    void show_reading(int percent);

    MainWindow& window_;
    std::optional<std::filesystem::path> wanted_;  // the document the window shows
    std::optional<std::filesystem::path> reading_; // the document being read
    std::optional<std::filesystem::path> loaded_;  // the document whose text is shown
    int reading_revision_ = 0;
    bool reading_pdf_ = false;
    OcrPolicy reading_policy_ = OcrPolicy::Auto;
    PdfPages pages_; // the worker's last word on its pages (text aside)
    bool showing_reading_ = false; // the preview's line tells of the reading
};

} // namespace vorlin::ui
