#include "ui/main_window.h"

#include "core/utf8.h"
#include "core/emphasis.h"
#include "ui/worker.h"

#include <QAccessible>
#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QResizeEvent>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vorlin::ui {
namespace {

// Tells assistive technology that a line changed: its text goes into the
// accessible description, which is announced (Qt 6.4 has no live regions).
void announce(QLabel* line, const QString& message)
{
    line->setAccessibleDescription(message);
#if QT_CONFIG(accessibility)
    if (message.isEmpty()) return;
    QAccessibleEvent changed(line, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
#endif
}

std::u32string to_u32(const QString& text)
{
    const QList<uint> points = text.toUcs4();
    return std::u32string(points.begin(), points.end());
}

QString from_utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

MainWindow::MainWindow(QSettings* store, QWidget* parent) : QMainWindow(parent)
{
    if (!store) {
        owned_settings_ = std::make_unique<QSettings>();
        store = owned_settings_.get();
    }
    settings = store;
    ocr_policy = settings->value("ocr_policy", "auto").toString();

    setWindowTitle("Vorlin Reader");
    setMinimumSize(640, 600);
    setAcceptDrops(true);

    preview = std::make_unique<PreviewReader>(*this);
    build_ui();
    restore_window_state();
    toggle_preview(preview_action->isChecked());
    update_format_hint();
    update_file_actions();
    refresh_preview();
    apply_theme();
}

MainWindow::~MainWindow()
{
    // Closing is refused while work runs; a window destroyed anyway (at
    // application exit) lets no thread outlive it.
    if (worker) {
        worker->requestInterruption();
        worker->wait();
    }
    preview.reset(); // its reading ends while the window it reports to still stands
}

int MainWindow::stored_number(const QString& key, int fallback, int low, int high) const
{
    const QVariant value = settings->value(key, fallback);
    bool ok = false;
    const int number = value.toString().trimmed().toInt(&ok);
    if (!ok) return fallback;
    return std::clamp(number, low, high);
}

Options MainWindow::options() const { return Options(percent->value(), minimum->value()); }

void MainWindow::set_status(const QString& message)
{
    status->setText(message);
    status->setVisible(!message.isEmpty());
    announce(status, message);
}

void MainWindow::set_preview_status(const QString& message)
{
    preview_status->setText(message);
    preview_status->setVisible(!message.isEmpty());
    announce(preview_status, message);
}

void MainWindow::render_preview()
{
    percent_value->setText(QString::number(percent->value()) + " %");
    const std::u32string text = to_u32(preview->text);
    // The original pane changes only with its text; the emphasised one keeps
    // the reader's place when only the emphasis changes.
    if (preview->text != shown_text_ || before->document()->isEmpty()) {
        before->setHtml(from_utf8(std::string(PREVIEW_OPEN) + html_escape(text) + std::string(PREVIEW_CLOSE)));
        shown_text_ = preview->text;
    }
    QScrollBar* bar = after->verticalScrollBar();
    const bool same = preview->text == emphasised_text_;
    const double place = same && bar->maximum() > 0 ? double(bar->value()) / bar->maximum() : 0.0;
    after->setHtml(from_utf8(preview_html(text, options())));
    emphasised_text_ = preview->text;
    after->document()->documentLayout()->documentSize(); // laid out now, so that the range is known
    bar->setValue(int(std::lround(place * bar->maximum())));
}

void MainWindow::follow_scroll(QTextBrowser* from, QTextBrowser* to)
{
    if (syncing_scroll_) return;
    const QScrollBar* source = from->verticalScrollBar();
    QScrollBar* target = to->verticalScrollBar();
    const double place = source->maximum() > 0 ? double(source->value()) / source->maximum() : 0.0;
    syncing_scroll_ = true;
    target->setValue(int(std::lround(place * target->maximum())));
    syncing_scroll_ = false;
}

void MainWindow::restore_window_state()
{
    // The first size fits a small laptop screen: at most 90 % of it.
    const QScreen* shown_on = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect available = shown_on ? shown_on->availableGeometry() : QRect(0, 0, 1120 * 10 / 9, 820 * 10 / 9);
    const QSize first(std::min(1120, available.width() * 9 / 10), std::min(820, available.height() * 9 / 10));
    resize(first);

    const QByteArray geometry = settings->value("geometry").toByteArray();
    if (!geometry.isEmpty() && restoreGeometry(geometry)) {
        // Kept only where it fits a screen there is now (a second monitor may
        // have gone); otherwise the first size again.
        // (A few pixels over the edge are fine: windows snapped to an edge
        // have borders that stick out.)
        const QRect restored = isMaximized() || isFullScreen() ? QRect() : frameGeometry();
        const auto screens = QGuiApplication::screens();
        const auto area = [](const QRect& r) { return qint64(r.width()) * r.height(); };
        const bool fits = restored.isNull() || std::any_of(screens.begin(), screens.end(), [&](const QScreen* each) {
                              const QRect room = each->availableGeometry().adjusted(-16, -16, 16, 16);
                              return restored.width() <= room.width() && restored.height() <= room.height() &&
                                     area(room.intersected(restored)) * 10 >= area(restored) * 9;
                          });
        if (!fits) {
            setWindowState(Qt::WindowNoState);
            resize(first);
            move(available.center() - QPoint(first.width() / 2, first.height() / 2));
        }
    }
    restoreState(settings->value("window_state").toByteArray());
    body->restoreState(settings->value("body_splitter").toByteArray());
    splitter->restoreState(settings->value("preview_splitter").toByteArray());
}

void MainWindow::save_window_state()
{
    settings->setValue("geometry", saveGeometry());
    settings->setValue("window_state", saveState());
    settings->setValue("body_splitter", body->saveState());
    settings->setValue("preview_splitter", splitter->saveState());
    settings->sync();
}

void MainWindow::toggle_preview(bool visible)
{
    settings->setValue("preview_visible", visible);
    if (!visible) preview->drop();
    _update_preview_layout();
    if (visible && !paths.empty()) load_preview(files->currentRow());
}

void MainWindow::_update_preview_layout()
{
    const bool has_documents = !paths.empty();
    const bool visible = has_documents && preview_action->isChecked();

    preview_action->setEnabled(has_documents);
    preview_toggle->setVisible(has_documents);
    drop_zone->setFixedHeight(visible ? 96 : 118);

    // Moving the panel: out of both layouts, into the one it belongs to now.
    workspace_layout->removeWidget(documents_panel);
    sidebar_layout->removeWidget(documents_panel);
    if (visible)
        sidebar_layout->insertWidget(0, documents_panel);
    else
        workspace_layout->insertWidget(0, documents_panel, 1);
    documents_panel->show();

    preview_panel->setVisible(visible);
    documents_divider->setVisible(visible);
    _size_file_list();
    preview_toggle->setAccessibleName(visible ? "Ocultar previsualización" : "Mostrar previsualización");
    adapt_preview();
}

void MainWindow::_size_file_list()
{
    const bool has_documents = !paths.empty();
    documents_layout->setStretch(documents_spacer_index, has_documents ? 0 : 1);
    files->setVisible(has_documents);
    empty_files->setVisible(!has_documents);
    if (has_documents && preview_action->isChecked()) {
        const int rows = std::min(3, std::max(1, static_cast<int>(paths.size())));
        files->setFixedHeight(rows * 48 + 4);
    } else {
        files->setMaximumHeight(QWIDGETSIZE_MAX);
        files->setMinimumHeight(150);
    }
}

void MainWindow::adapt_preview()
{
    splitter->setOrientation(workspace->width() < 600 ? Qt::Vertical : Qt::Horizontal);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (splitter) adapt_preview();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == workspace && event->type() == QEvent::Resize) adapt_preview();
    return QMainWindow::eventFilter(watched, event);
}

} // namespace vorlin::ui
