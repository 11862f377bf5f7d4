#include "ui/preview_reader.h"

#include "ui/main_window.h"

#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextBrowser>

#include <algorithm>

namespace vorlin::ui {
namespace {

namespace fs = std::filesystem;

constexpr const char* READING = "Leyendo vista previa…";

QString from_u32(const std::u32string& text)
{
    return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

PreviewReader::PreviewReader(MainWindow& window) : window_(window) {}

PreviewReader::~PreviewReader()
{
    if (!worker) return;
    worker->requestInterruption();
    worker->wait();
}

void PreviewReader::show(const std::optional<fs::path>& document)
{
    wanted_ = document;
    if (!document) {
        loaded_.reset();
        text.clear();
        window_.render_preview();
        return;
    }
    if (!window_.preview_action->isChecked() || window_.worker) return;
    if (loaded_ == document) {
        window_.render_preview();
        if (!worker) window_.set_preview_status("");
        return;
    }
    loaded_.reset();
    text.clear();
    window_.render_preview();
    if (!worker) start();
}

void PreviewReader::drop()
{
    if (!worker) return;
    ++revision;
    worker->requestInterruption();
}

void PreviewReader::reread()
{
    ++revision;
    if (worker) worker->requestInterruption();
    loaded_.reset();
}

bool PreviewReader::interrupt()
{
    // Its outcome, whenever it comes (a PDF reading may wait for the
    // conversion's job to end), is dropped: the document is read again.
    if (!worker) return false;
    ++revision;
    worker->requestInterruption();
    return true;
}

void PreviewReader::start()
{
    if (!wanted_) return;
    // Known not to read: said again without reading it again.
    if (const auto known = window_.unreadable.find(*wanted_); known != window_.unreadable.end()) {
        showing_reading_ = false;
        window_.set_preview_status("No se pudo mostrar la vista previa: " + known->second, true);
        return;
    }
    const fs::path source = *wanted_;
    reading_ = source;
    reading_revision_ = revision;
    // The OCR policy is the one in force when the reading starts.
    const OcrPolicy policy = parse_name<OcrPolicy>(window_.ocr_policy.toStdString()).value_or(OcrPolicy::Auto);
    const auto read = window_.engine.read_preview;
    reading_pdf_ = lower_suffix(source) == ".pdf";
    reading_policy_ = policy;
    pages_ = {};

    const int token = reading_revision_;
    Worker::Task task = [this, source, policy, read, token](const CancelPredicate& cancel,
                                                            const ProgressCallback& report) -> QVariant {
        // A PDF takes seconds a page when its text is recognised: its worker
        // tells of every page, and the pages read are shown while the rest
        // are read.
        const PagesCallback pages = [this, token](const PdfPages& told) {
            QMetaObject::invokeMethod(this, [this, told, token] { paged(told, token); }, Qt::QueuedConnection);
        };
        return from_u32(read(source, policy, cancel, report, pages));
    };
    worker = new Worker(std::move(task), this);
    connect(worker, &Worker::ready, this, &PreviewReader::ready);
    connect(worker, &Worker::failed, this, &PreviewReader::failed);
    connect(worker, &Worker::progress, this, &PreviewReader::progressed);
    connect(worker, &QThread::finished, this, &PreviewReader::finished);
    show_reading(0);
    worker->start();
}

void PreviewReader::paged(const PdfPages& told, int token)
{
    // Like progress, dropped once the reading's outcome is (a conversion
    // started, another document was chosen).
    if (!worker || token != reading_revision_ || reading_revision_ != revision || reading_ != wanted_) return;
    pages_ = {told.done, told.pages, told.ocr, {}};
    const QString read = QString::fromUtf8(told.text.data(), static_cast<qsizetype>(told.text.size()));
    if (!read.isEmpty() && read != text) {
        // The reader keeps their place while pages are added below it.
        QScrollBar* bar = window_.before->verticalScrollBar();
        const int place = read.startsWith(text) ? bar->value() : 0;
        text = read;
        window_.render_preview();
        bar->setValue(place);
    }
    show_reading(window_.preview_progress->value());
}

void PreviewReader::progressed(int percent)
{
    if (reading_ != wanted_ || reading_revision_ != revision) return;
    show_reading(percent);
}

void PreviewReader::show_reading(int percent)
{
    showing_reading_ = true;
    if (!reading_pdf_) {
        window_.set_preview_status(READING);
        return;
    }
    QString line = pages_.ocr ? "Reconociendo texto (OCR)" : "Leyendo el PDF";
    if (pages_.pages > 0)
        line += ": página " + QString::number(std::min(pages_.done + 1, pages_.pages)) + " de " +
                QString::number(pages_.pages) + "…";
    else
        line += "…";
    window_.set_preview_status(line);
    window_.preview_progress->setValue(percent);
    window_.preview_progress->show();
}

void PreviewReader::ready(const QVariant& value)
{
    if (reading_ != wanted_ || !window_.preview_action->isChecked() || reading_revision_ != revision) return;
    text = value.toString();
    loaded_ = reading_;
    window_.render_preview();
    showing_reading_ = false;
    window_.preview_progress->hide();
    window_.set_preview_status("");
}

void PreviewReader::failed(const QString& message)
{
    if (reading_ != wanted_ || window_.worker || reading_revision_ != revision) return;
    showing_reading_ = false;
    window_.preview_progress->hide();
    // The pages shown so far are not the document's preview.
    if (!text.isEmpty()) {
        text.clear();
        window_.render_preview();
    }
    window_.set_preview_status("No se pudo mostrar la vista previa: " + message, true);
    if (message != CANCELLED_MESSAGE && reading_) window_.mark_unreadable(*reading_, message);
}

void PreviewReader::finished()
{
    const std::optional<fs::path> read = reading_;
    Worker* done = worker;
    worker = nullptr;
    reading_.reset();
    if (done) done->deleteLater();

    const bool shown = window_.preview_action->isChecked();
    if (wanted_ && (wanted_ != read || revision != reading_revision_) && shown && !window_.worker) {
        start();
    } else if (showing_reading_) {
        showing_reading_ = false;
        window_.preview_progress->hide();
        window_.set_preview_status(""); // nothing more is read
    }
}

} // namespace vorlin::ui
