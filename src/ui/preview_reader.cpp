#include "ui/preview_reader.h"

#include "ui/main_window.h"

#include <QAction>
#include <QLabel>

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
        return;
    }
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
    if (worker) worker->requestInterruption();
    return worker != nullptr;
}

void PreviewReader::start()
{
    if (!wanted_) return;
    const fs::path source = *wanted_;
    reading_ = source;
    reading_revision_ = revision;
    // The OCR policy is the one in force when the reading starts.
    const OcrPolicy policy = parse_name<OcrPolicy>(window_.ocr_policy.toStdString()).value_or(OcrPolicy::Auto);
    const auto read = window_.engine.read_preview;

    Worker::Task task = [source, policy, read](const CancelPredicate& cancel,
                                               const ProgressCallback& report) -> QVariant {
        return from_u32(read(source, policy, cancel, report));
    };
    worker = new Worker(std::move(task), this);
    connect(worker, &Worker::ready, this, &PreviewReader::ready);
    connect(worker, &Worker::failed, this, &PreviewReader::failed);
    connect(worker, &QThread::finished, this, &PreviewReader::finished);
    window_.set_preview_status(READING);
    worker->start();
}

void PreviewReader::ready(const QVariant& value)
{
    if (reading_ != wanted_ || !window_.preview_action->isChecked() || reading_revision_ != revision) return;
    text = value.toString();
    loaded_ = reading_;
    window_.render_preview();
    window_.set_preview_status("");
}

void PreviewReader::failed(const QString& message)
{
    if (reading_ != wanted_ || window_.worker || reading_revision_ != revision) return;
    window_.set_preview_status("No se pudo mostrar la vista previa: " + message);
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
    } else if (window_.preview_status->text() == READING) {
        window_.set_preview_status(""); // nothing more is read
    }
}

} // namespace vorlin::ui
