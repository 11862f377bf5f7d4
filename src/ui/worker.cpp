#include "ui/worker.h"

#include <exception>

namespace vorlin::ui {

Worker::Worker(Task task, QObject* parent) : QThread(parent), task_(std::move(task)) {}

void Worker::run()
{
    if (!task_) return;
    try {
        const CancelPredicate cancel = [this] { return isInterruptionRequested(); };
        const ProgressCallback report = [this](int value) { emit progress(value); };
        emit ready(task_(cancel, report));
    } catch (const std::exception& error) {
        // ConversionError sentences and system errors alike pass their own text.
        const QString message = QString::fromUtf8(error.what());
        emit failed(message.isEmpty() ? QString("No se pudo procesar el documento.") : message);
    } catch (...) {
        emit failed("No se pudo procesar el documento.");
    }
}

} // namespace vorlin::ui
