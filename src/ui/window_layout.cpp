#include "ui/main_window.h"

#include "core/utf8.h"
#include "core/emphasis.h"
#include "ui/worker.h"

#include <QAction>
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

namespace vorlin::ui {
namespace {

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
    resize(1120, 820);
    setMinimumSize(640, 600);
    setAcceptDrops(true);

    preview = new PreviewReader(*this);
    build_ui();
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
    delete preview;
}

int MainWindow::_number(const QString& key, int fallback, int low, int high) const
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
}

void MainWindow::render_preview()
{
    percent_value->setText(QString::number(percent->value()) + " %");
    const std::u32string text = to_u32(preview->text);
    before->setHtml(from_utf8(std::string(PREVIEW_OPEN) + html_escape(text) + std::string(PREVIEW_CLOSE)));
    after->setHtml(from_utf8(preview_html(text, options())));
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
