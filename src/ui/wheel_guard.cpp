#include "ui/wheel_guard.h"

#include <QEvent>
#include <QWidget>

namespace vorlin::ui {
namespace {

class WheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel) return false;
        const auto* control = static_cast<QWidget*>(watched);
        if (control->hasFocus()) return false;
        // Ignored and filtered: the control never sees it, and the
        // application passes it on to the parent widgets.
        event->ignore();
        return true;
    }
};

} // namespace

void take_wheel_once_focused(QWidget* control)
{
    control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(new WheelGuard(control));
}

} // namespace vorlin::ui
