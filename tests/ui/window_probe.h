#pragma once

// The main window as the tests drive it: the same window, with the parts and
// inner steps they read or replace reachable by name.

#include "ui/main_window.h"

namespace vorlin::ui {

struct WindowProbe : MainWindow {
    using MainWindow::MainWindow;

    // State, and the engine calls a test replaces to hold a task.
    using MainWindow::close_after_job;
    using MainWindow::engine;
    using MainWindow::last_results;
    using MainWindow::ocr_policy;
    using MainWindow::paths;
    using MainWindow::preview;
    using MainWindow::unreadable;
    using MainWindow::worker;

    // Steps a test runs directly.
    using MainWindow::_set_paths;
    using MainWindow::look;
    using MainWindow::render_preview;
    using MainWindow::save_window_state;
    using MainWindow::set_preview_status;
    using MainWindow::set_status;
    using MainWindow::show_progress;

    // Widgets.
    using MainWindow::add_action;
    using MainWindow::after;
    using MainWindow::auto_open;
    using MainWindow::background;
    using MainWindow::before;
    using MainWindow::body;
    using MainWindow::browse;
    using MainWindow::cancel_button;
    using MainWindow::clear_button;
    using MainWindow::convert_button;
    using MainWindow::destination_action;
    using MainWindow::documents_column;
    using MainWindow::documents_layout;
    using MainWindow::documents_panel;
    using MainWindow::drop_hint;
    using MainWindow::drop_zone;
    using MainWindow::empty_files;
    using MainWindow::file_count;
    using MainWindow::files;
    using MainWindow::folder;
    using MainWindow::format;
    using MainWindow::format_hint;
    using MainWindow::metadata;
    using MainWindow::minimum;
    using MainWindow::minimum_unit;
    using MainWindow::open_folder;
    using MainWindow::pdf_mode;
    using MainWindow::pdf_options;
    using MainWindow::pdf_original;
    using MainWindow::pdf_result;
    using MainWindow::percent;
    using MainWindow::percent_value;
    using MainWindow::preview_action;
    using MainWindow::preview_panel;
    using MainWindow::preview_progress;
    using MainWindow::preview_status;
    using MainWindow::preview_toggle;
    using MainWindow::progress;
    using MainWindow::progress_value;
    using MainWindow::remove_action;
    using MainWindow::remove_button;
    using MainWindow::restore_action;
    using MainWindow::select;
    using MainWindow::sidebar_layout;
    using MainWindow::sidebar_scroll;
    using MainWindow::spacing;
    using MainWindow::splitter;
    using MainWindow::status;
    using MainWindow::text_size;
    using MainWindow::theme;
    using MainWindow::workspace;
    using MainWindow::workspace_layout;
};

} // namespace vorlin::ui
