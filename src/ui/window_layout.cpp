#include "ui/main_window.h"

#include "core/utf8.h"
#include "core/emphasis.h"
#include "ui/worker.h"

#include <QAccessible>
#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QResizeEvent>
#include <QSlider>
#include <QShowEvent>
#include <QSpinBox>
#include <QSplitter>
#include <QStyle>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vorlin::ui {
namespace {

// The emphasised pane's opening element in a reading style: the pane's text
// size (18 px) scaled, and the style's letter, word and line spacing (its
// paragraph spacing has no place in a pane of lines).
std::string look_open(const ReadingStyle& look)
{
    if (look.spacing == Spacing::Normal && look.size == TextSize::Normal) return std::string(PREVIEW_OPEN);
    const double size = 18 * size_factor(look.size);
    const SpacingValues spacing = spacing_values(look.spacing);
    // QString::number writes a point whatever the session's locale; Qt reads
    // a size in pixels as a whole number.
    const QString open = "<div style=\"white-space:pre-wrap;line-height:" +
                         QString::number(std::lround(std::max(1.7, spacing.line) * 100)) +
                         "%;font-size:" + QString::number(std::lround(size)) +
                         "px;letter-spacing:" + QString::number(spacing.letter * size, 'f', 2) +
                         "px;word-spacing:" + QString::number(spacing.word * size, 'f', 2) + "px\">";
    return open.toStdString();
}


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

// The least size of the window; the layout still fits it, with the settings
// scrolling.
constexpr QSize LEAST(640, 480);

// The window manager's frame is known only once the window is shown; before
// that, room is kept for a title bar and thin borders.
QMargins expected_frame(const QWidget& window)
{
    const QMargins known(window.geometry().left() - window.frameGeometry().left(),
                         window.geometry().top() - window.frameGeometry().top(),
                         window.frameGeometry().right() - window.geometry().right(),
                         window.frameGeometry().bottom() - window.geometry().bottom());
    if (!known.isNull() || window.isVisible()) return known;
    const QString platform = QGuiApplication::platformName();
    if (platform == "offscreen" || platform == "minimal") return {};
    return QMargins(8, 40, 8, 8);
}

} // namespace

QSize first_size(const QRect& available)
{
    return QSize(std::min(1120, available.width() * 9 / 10), std::min(820, available.height() * 9 / 10));
}

QRect fitted_geometry(const QRect& geometry, const QMargins& frame, const QRect& available, const QSize& minimum)
{
    const QRect room = available.marginsRemoved(frame);
    QRect fitted(geometry.topLeft(), geometry.size().boundedTo(room.size()).expandedTo(minimum));
    // Moved inside, the top-left corner winning where the window is larger
    // than the room: the title bar and the menus stay reachable.
    if (fitted.right() > room.right()) fitted.moveRight(room.right());
    if (fitted.bottom() > room.bottom()) fitted.moveBottom(room.bottom());
    if (fitted.left() < room.left()) fitted.moveLeft(room.left());
    if (fitted.top() < room.top()) fitted.moveTop(room.top());
    return fitted;
}

MainWindow::MainWindow(QSettings* store, QWidget* parent) : QMainWindow(parent)
{
    if (!store) {
        owned_settings_ = std::make_unique<QSettings>();
        store = owned_settings_.get();
    }
    settings = store;
    ocr_policy = settings->value("ocr_policy", "auto").toString();

    setWindowTitle("Vorlin Reader");
    setMinimumSize(LEAST);
    setAcceptDrops(true);

    preview = std::make_unique<PreviewReader>(*this);
    build_ui();
    // What conversions killed before left: in the temporary folder, and a
    // half-made result's work folder in the destination.
    remove_leftovers(fs::path(folder->text().toStdString()));
    restore_window_state();
    toggle_preview(preview_action->isChecked());
    update_format_hint();
    update_file_actions();
    update_folder_actions();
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

ReadingStyle MainWindow::look() const
{
    const auto chosen = [](const QActionGroup* group) {
        const QAction* checked = group->checkedAction();
        return checked ? checked->data().toString().toStdString() : std::string();
    };
    return {parse_name<Spacing>(chosen(spacing)).value_or(Spacing::Normal),
            parse_name<Background>(chosen(background)).value_or(Background::White),
            parse_name<TextSize>(chosen(text_size)).value_or(TextSize::Normal)};
}

void MainWindow::apply_look()
{
    // A chosen page colour shows whatever the window's theme, with the
    // exports' near-black text; white keeps the theme's own pane.
    const ReadingStyle chosen = look();
    QString style;
    if (chosen.background != Background::White)
        style = "QTextBrowser{background:" + QString::fromStdString(css_colour(page_colour(chosen.background))) +
                ";color:#1e293b}";
    after->setStyleSheet(style);
    render_preview();
}

void MainWindow::set_status(const QString& message)
{
    status->setText(message);
    status->setVisible(!message.isEmpty());
    announce(status, message);
}

void MainWindow::set_preview_status(const QString& message, bool problem)
{
    preview_status->setText(message);
    preview_status->setVisible(!message.isEmpty());
    if (preview_status->property("problem").toBool() != problem) {
        preview_status->setProperty("problem", problem);
        preview_status->style()->unpolish(preview_status);
        preview_status->style()->polish(preview_status);
        // Inside the warning's border; the style's padding does not reach
        // a label's text.
        preview_status->setMargin(problem ? 6 : 0);
    }
    if (problem) preview_progress->hide();
    announce(preview_status, message);
}

void MainWindow::render_preview()
{
    percent_value->setText(QString::number(percent->value()) + " %");
    minimum_unit->setText(minimum->value() == 1 ? "letra" : "letras");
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
    after->setHtml(from_utf8(preview_html(text, options(), look_open(look()))));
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
    const QScreen* shown_on = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect available = shown_on ? shown_on->availableGeometry() : QRect(0, 0, 1120 * 10 / 9, 820 * 10 / 9);
    const QSize first = first_size(available);
    resize(first.expandedTo(LEAST));

    const QByteArray geometry = settings->value("geometry").toByteArray();
    if (!geometry.isEmpty() && restoreGeometry(geometry)) {
        // A remembered place on a screen that is gone (a second monitor) is
        // left for the first size; a remembered size that the screen can no
        // longer hold (a smaller screen, a larger scale) is fitted into it.
        const auto screens = QGuiApplication::screens();
        const QRect restored = frameGeometry();
        const auto on = std::find_if(screens.begin(), screens.end(), [&](const QScreen* each) {
            return each->availableGeometry().intersects(restored);
        });
        if (on == screens.end()) {
            setWindowState(Qt::WindowNoState);
            resize(first.expandedTo(LEAST));
            move(available.center() - QPoint(first.width() / 2, first.height() / 2));
        } else if (!isMaximized() && !isFullScreen()) {
            setGeometry(fitted_geometry(this->geometry(), expected_frame(*this), (*on)->availableGeometry(), LEAST));
        }
    }
    restoreState(settings->value("window_state").toByteArray());
    body->restoreState(settings->value("body_splitter").toByteArray());
    splitter->restoreState(settings->value("preview_splitter").toByteArray());
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (shown_once_ || isMaximized() || isFullScreen()) return;
    shown_once_ = true;
    // Once the window manager has framed the window, the frame is known:
    // the window is fitted again with it.
    QTimer::singleShot(0, this, [this] {
        const QScreen* on = screen();
        if (!on || isMaximized() || isFullScreen()) return;
        const QMargins frame = expected_frame(*this);
        const QRect fitted = fitted_geometry(geometry(), frame, on->availableGeometry(), LEAST);
        if (fitted != geometry()) setGeometry(fitted);
    });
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
    // Beside a list, the zone is only the button: the whole window takes
    // drops, and the empty window says what may be dropped.
    drop_zone->setFixedHeight(visible ? 46 : 118);
    drop_hint->setVisible(!visible);

    // Moving the panel: out of both layouts, into the one it belongs to now.
    // While the preview shows it has a column of its own, left of the
    // settings, tall enough for many rows; otherwise it fills the workspace.
    QLayout* column = documents_column->layout();
    workspace_layout->removeWidget(documents_panel);
    column->removeWidget(documents_panel);
    if (visible)
        column->addWidget(documents_panel);
    else
        workspace_layout->insertWidget(0, documents_panel, 1);
    documents_panel->show();
    documents_column->setVisible(visible);

    preview_panel->setVisible(visible);
    _size_file_list();
    preview_toggle->setAccessibleName(visible ? "Ocultar vista previa" : "Mostrar vista previa");
    adapt_preview();
}

void MainWindow::_size_file_list()
{
    const bool has_documents = !paths.empty();
    documents_layout->setStretch(documents_spacer_index, has_documents ? 0 : 1);
    files->setVisible(has_documents);
    empty_files->setVisible(!has_documents);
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
