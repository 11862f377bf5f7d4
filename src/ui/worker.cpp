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
        emit failed(QString::fromStdString(user_message(error)));
    } catch (...) {
        emit failed(UNEXPECTED);
    }
}

} // namespace vorlin::ui
