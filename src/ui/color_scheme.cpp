#include "ui/color_scheme.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QPalette>
#include <QStyleHints>
#include <QTimer>
#include <QtGlobal>

#include <optional>
#include <utility>

namespace vorlin::ui {

#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)

bool platform_prefers_dark() { return QGuiApplication::styleHints()->colorScheme() == Qt::ColorScheme::Dark; }

void connect_color_scheme(QObject* receiver, std::function<void()> slot)
{
    QObject::connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, receiver,
                     [slot = std::move(slot)](Qt::ColorScheme) { slot(); });
}

void set_application_palette(const QPalette& palette) { QApplication::setPalette(palette); }

#else

// On Linux the GTK or KDE platform theme (chosen by the desktop or by
// QT_QPA_PLATFORMTHEME) fills the platform palette from the desktop's theme,
// so a dark desktop shows as a window colour darker than its text. The
// offscreen and minimal platforms have no theme and Qt's default palette is
// light.

namespace {

// Depth of the palette changes the program is making itself; the
// ApplicationPaletteChange they send arrives synchronously inside them.
int own_changes = 0;

// Once the program has set a palette, the application palette no longer shows
// the platform's; Qt's AA_SetPalette says the same for anyone else's palette.
bool program_palette = false;

// The platform's answer from the last time its palette could be read;
// emptied whenever the platform may have changed.
std::optional<bool> platform_dark;

class OwnChange {
public:
    OwnChange() { ++own_changes; }
    ~OwnChange() { --own_changes; }
    OwnChange(const OwnChange&) = delete;
    OwnChange& operator=(const OwnChange&) = delete;
};

bool darker_than_text(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

// Watches every event of the application (installed on qApp) for the signs
// of a platform change.
class SchemeWatcher final : public QObject {
public:
    SchemeWatcher(QObject* receiver, std::function<void()> slot) : QObject(receiver), slot_(std::move(slot)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // ThemeChange reaches every top-level window and the palette change
        // passes the filter more than once for qApp itself; one queued call
        // answers them all.
        const bool foreign_palette = event->type() == QEvent::ApplicationPaletteChange &&
                                     watched == QCoreApplication::instance() && own_changes == 0;
        if (foreign_palette || event->type() == QEvent::ThemeChange) report();
        return QObject::eventFilter(watched, event);
    }

private:
    void report()
    {
        platform_dark.reset();
        if (pending_) return;
        pending_ = true;
        QTimer::singleShot(0, this, [this] {
            pending_ = false;
            const OwnChange own;
            slot_();
        });
    }

    std::function<void()> slot_;
    bool pending_ = false;
};

} // namespace

bool platform_prefers_dark()
{
    if (!program_palette && !QCoreApplication::testAttribute(Qt::AA_SetPalette)) {
        platform_dark = darker_than_text(QGuiApplication::palette());
        return *platform_dark;
    }
    if (platform_dark) return *platform_dark;

    // A palette with no role of its own resolves entirely to the platform's,
    // so setting it for a moment shows the platform's colours; the previous
    // palette, with its own resolve mask, then comes back unchanged.
    const QPalette previous = QGuiApplication::palette();
    const OwnChange own;
    QPalette platform;
    platform.setResolveMask(0);
    QApplication::setPalette(platform);
    platform_dark = darker_than_text(QGuiApplication::palette());
    QApplication::setPalette(previous);
    return *platform_dark;
}

void connect_color_scheme(QObject* receiver, std::function<void()> slot)
{
    // Parented to the receiver: the filter goes away with it, and Qt drops a
    // destroyed filter from the application's list by itself.
    auto* watcher = new SchemeWatcher(receiver, std::move(slot));
    QCoreApplication::instance()->installEventFilter(watcher);
}

void set_application_palette(const QPalette& palette)
{
    const OwnChange own;
    program_palette = true;
    QApplication::setPalette(palette);
}

#endif

} // namespace vorlin::ui
