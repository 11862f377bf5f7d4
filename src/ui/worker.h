#pragma once

#include <QThread>

namespace vorlin::ui {

// The background thread of the window: runs one task with the thread's
// interruption request as its cancel predicate.
class Worker : public QThread {
    Q_OBJECT

public:
    using QThread::QThread;
};

} // namespace vorlin::ui
