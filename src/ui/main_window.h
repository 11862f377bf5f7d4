#pragma once

// The single main window: header, a body split into a scrollable sidebar and
// a workspace, and a footer with progress, status and actions. Its
// implementation is split by concern: widget tree (window_build.cpp), theme
// (window_theme.cpp), responsive layout and preview panes (window_layout.cpp),
// document list, hints and preferences (window_documents.cpp) and the
// background work (window_jobs.cpp).

#include "service/service.h"
#include "ui/filename_label.h"
#include "ui/preview_reader.h"
#include "ui/worker.h"

#include <QMainWindow>
#include <QSettings>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSlider;
class QSpinBox;
class QSplitter;
class QTextBrowser;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace vorlin::ui {

// The engine calls behind the window's background tasks. Tests replace them
// to hold a task at a known point; the window itself always uses the real ones.
struct Engine {
    // The first characters of a document's text (a PDF's read by a worker
    // with the OCR policy given).
    std::function<std::u32string(const std::filesystem::path&, OcrPolicy, const CancelPredicate&,
                                 const ProgressCallback&)>
        read_preview;
    std::function<Result(const std::filesystem::path&, const std::filesystem::path&, const Options&,
                         const CancelPredicate&, const ProgressCallback&, const PdfSettings&)>
        convert;
    std::function<BatchResult(const std::vector<std::filesystem::path>&, const std::filesystem::path&,
                              std::string_view, const Options&, const CancelPredicate&, const ProgressCallback&,
                              const PdfSettings&)>
        convert_batch;
    static Engine real();
};

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Without a store the application's default QSettings is used.
    explicit MainWindow(QSettings* settings = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    // --- window state -------------------------------------------------------
    QSettings* settings = nullptr;
    std::vector<std::filesystem::path> paths;
    Worker* worker = nullptr;          // the running conversion job
    std::unique_ptr<PreviewReader> preview; // the preview's reading
    std::vector<Result> last_results;
    QString ocr_policy;
    // Documents handed over by a later start while a job ran: added when it ends.
    QStringList waiting_files;
    // The reader chose to close while a conversion ran: the window closes
    // once it has been cancelled.
    bool close_after_job = false;
    Engine engine = Engine::real();

    // --- widgets ------------------------------------------------------------
    QAction* add_action = nullptr;
    QAction* preview_action = nullptr;
    QAction* remove_action = nullptr;
    QToolButton* preview_toggle = nullptr;
    QComboBox* theme = nullptr;
    QSplitter* body = nullptr;
    QScrollArea* sidebar_scroll = nullptr;
    QFrame* workspace = nullptr;
    QFrame* documents_panel = nullptr;
    QFrame* documents_divider = nullptr;
    QLabel* percent_value = nullptr;
    QSlider* percent = nullptr;
    QSpinBox* minimum = nullptr;
    QComboBox* format = nullptr;
    QLabel* format_hint = nullptr;
    QComboBox* pdf_mode = nullptr;
    QPushButton* pdf_options = nullptr;
    QLineEdit* folder = nullptr;
    QPushButton* browse = nullptr;
    QCheckBox* auto_open = nullptr;
    QLabel* file_count = nullptr;
    QFrame* drop_zone = nullptr;
    QPushButton* select = nullptr;
    QListWidget* files = nullptr;
    QLabel* empty_files = nullptr;
    QPushButton* remove_button = nullptr;
    QPushButton* clear_button = nullptr;
    QWidget* preview_panel = nullptr;
    FilenameLabel* metadata = nullptr;
    QToolButton* pdf_original = nullptr;
    QToolButton* pdf_result = nullptr;
    QSplitter* splitter = nullptr;
    QTextBrowser* before = nullptr;
    QTextBrowser* after = nullptr;
    QLabel* preview_status = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* status = nullptr;
    QPushButton* open_folder = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* convert_button = nullptr;

    QVBoxLayout* sidebar_layout = nullptr;
    QVBoxLayout* workspace_layout = nullptr;
    QVBoxLayout* documents_layout = nullptr;
    int documents_spacer_index = -1;

    // --- shared operations --------------------------------------------------
    int stored_number(const QString& key, int fallback, int low, int high) const;
    Options options() const;
    void set_status(const QString& message);
    // The preview's own line (reading, failures), beside the status line so
    // that it never hides the last summary.
    void set_preview_status(const QString& message);
    void save_preferences();
    // Size, position and splitters, restored only where they fit a screen.
    void save_window_state();
    void restore_window_state();

    // --- document list (adding, removing, hints, dialogs) -------------------
    void set_files(const QStringList& files, bool append = false);
    // Documents handed over by a later start of the program: appended to the
    // list (once the running job has ended) and the window brought forward.
    void receive_files(const QStringList& files);
    void _set_paths(const std::vector<std::filesystem::path>& new_paths, int row = 0);

public slots:
    void apply_theme();
    void toggle_preview(bool visible);
    void adapt_preview();
    void update_file_actions();
    void remove_files();
    void clear_files();
    void update_format_hint();
    void choose_pdf_options();
    void show_document(bool checked, bool original);
    void show_help();
    void choose_files();
    void choose_folder();
    void show_folder();

    // Preview reading and conversion jobs.
    void load_preview(int row);
    void refresh_preview();
    void start_conversion();
    void cancel();
    // A closing request that cannot be refused (the system ends the session
    // or the program): the running job and preview reading are cancelled and
    // waited for (their workers killed), the preferences saved, and the
    // program leaves its event loops.
    void end_session();
    void job_failed(const QString& message);
    void job_finished();
    void conversion_ready(const QVariant& result);

public:
    void run_job(Worker::Task task, void (MainWindow::*callback)(const QVariant&), const QString& message);
    void set_busy(bool busy);
    void _update_preview_layout();
    void _size_file_list();
    void render_preview();
    // Scrolls `to` to the same share of its text as `from`.
    void follow_scroll(QTextBrowser* from, QTextBrowser* to);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void build_ui();
    std::unique_ptr<QSettings> owned_settings_;
    QString shown_text_;      // the text the original pane shows
    QString emphasised_text_; // the text the emphasised pane was made from
    bool syncing_scroll_ = false;
    QTimer* sync_timer_ = nullptr; // writes the preferences to disk
};

// Builders shared by the window's parts.
QLabel* label(const QString& text, const QString& name = {});
void section(QBoxLayout* layout, const QString& title);

} // namespace vorlin::ui
