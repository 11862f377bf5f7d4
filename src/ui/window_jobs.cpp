#include "ui/main_window.h"

#include <QListWidget>

namespace vorlin::ui {

// Reading documents for the preview and running conversions come with the
// background jobs; until then these slots keep the panes in step with the
// settings and never touch a document.

void MainWindow::load_preview(int row)
{
    const bool valid = row >= 0 && row < static_cast<int>(paths.size());
    _preview_source = valid ? std::optional(paths[static_cast<std::size_t>(row)]) : std::nullopt;
    metadata->set_filename(valid ? QString::fromStdString(paths[static_cast<std::size_t>(row)].filename().string())
                                 : QString());
}

void MainWindow::refresh_preview() { render_preview(); }

void MainWindow::start_conversion() {}

void MainWindow::cancel() {}

} // namespace vorlin::ui
