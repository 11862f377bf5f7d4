#pragma once

#include "core/errors.h"
#include "service/service.h"

#include <QMetaType>
#include <QThread>
#include <QVariant>

#include <functional>

Q_DECLARE_METATYPE(vorlin::BatchResult)

namespace vorlin::ui {

// The background thread of the window: runs one task, handing it the
// thread's interruption request as cancel predicate and the `progress`
// signal as progress callback. Its signals reach the window as queued calls,
// `ready` or `failed` always before QThread's own `finished`.
class Worker : public QThread {
    Q_OBJECT

public:
    using Task = std::function<QVariant(const CancelPredicate&, const ProgressCallback&)>;

    explicit Worker(Task task = {}, QObject* parent = nullptr);

signals:
    void ready(const QVariant& result);
    void failed(const QString& message);
    void progress(int value);

protected:
    void run() override;

private:
    Task task_;
};

} // namespace vorlin::ui
