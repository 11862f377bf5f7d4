#pragma once

// The single main window: header, a body split into the documents column,
// the settings column and the workspace, and a footer with progress, status
// and actions. Its implementation is split by concern: widget tree
// (window_build.cpp), theme (window_theme.cpp), responsive layout, geometry
// and preview panes (window_layout.cpp), document list, hints, opening files
// and preferences (window_documents.cpp) and the background work
// (window_jobs.cpp).

#include "service/service.h"
#include "ui/filename_label.h"
#include "ui/preview_reader.h"
#include "ui/worker.h"

#include <QMainWindow>
#include <QSettings>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QActionGroup;
class QMenu;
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

// The height of a row of the document list: its name and, below, its kind
// and size.
inline constexpr int DOCUMENT_ROW = 40;

// The engine calls behind the window's background tasks. Tests replace them
// to hold a task at a known point; the window itself always uses the real ones.
// A batch reaches convert_batch one document at a time, so that the window
// can name the document at work and weigh its share of the progress.
struct Engine {
    // The first characters of a document's text (a PDF's read by a worker
    // with the OCR policy given, which tells of each page it reads).
    std::function<std::u32string(const std::filesystem::path&, OcrPolicy, const CancelPredicate&,
                                 const ProgressCallback&, const PagesCallback&)>
        read_preview;
    std::function<Result(const std::filesystem::path&, const std::filesystem::path&, const Options&,
                         const CancelPredicate&, const ProgressCallback&, const ConversionSettings&)>
        convert;
    std::function<BatchResult(const std::vector<std::filesystem::path>&, const std::filesystem::path&,
                              std::string_view, const Options&, const CancelPredicate&, const ProgressCallback&,
                              const ConversionSettings&)>
        convert_batch;
    static Engine real();
};

struct WindowBuilder;
struct WindowProbe;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Without a store the application's default QSettings is used.
    explicit MainWindow(QSettings* settings = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Sets (or, with `append`, extends) the document list with the files
    // that can be read, naming the others; ignored while a job runs.
    void set_files(const QStringList& files, bool append = false);
    // Documents handed over by a later start of the program: appended to the
    // list (once the running job has ended) and the window brought forward.
    void receive_files(const QStringList& files);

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
    void update_folder_actions();

    // Preview reading and conversion jobs.
    void load_preview(int row);
    void refresh_preview();
    // Shows the chosen reading style in the emphasised pane.
    void apply_look();
    void start_conversion();
    // Takes our emphasis out of the selected books (a conversion of its own).
    void restore_books();
    void cancel();
    // A closing request that cannot be refused (the system ends the session
    // or the program): the running job and preview reading are cancelled and
    // waited for (their workers killed), the preferences saved, and the
    // program leaves its event loops.
    void end_session();
    void job_failed(const QString& message);
    void job_finished();
    void conversion_ready(const QVariant& result);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The builders of its widget tree (window_build.cpp) and the preview's
    // reading work on the window's parts; the tests reach them through a
    // subclass of their own (tests/ui/window_probe.h).
    friend struct WindowBuilder;
    friend class PreviewReader;
    friend struct WindowProbe;

    // --- shared operations --------------------------------------------------
    int stored_number(const QString& key, int fallback, int low, int high) const;
    Options options() const;
    // The reading style chosen under "Lectura".
    ReadingStyle look() const;
    void set_status(const QString& message);
    // The preview's own line (reading, failures), apart from the status line
    // so that it never hides the last summary. A problem shows as a warning.
    void set_preview_status(const QString& message, bool problem = false);
    // True when converting `document` with the settings shown would fail:
    // its reading failed, and the conversion reads it the same way (a PDF
    // kept as a PDF with its design is not read as text, and may convert
    // where its text could not be read). Such documents are marked in the
    // list, left out of conversions and of the button's count.
    bool known_to_fail(const std::filesystem::path& document) const;
    // The documents that a conversion would convert: the list without those
    // known to fail.
    std::vector<std::filesystem::path> convertible() const;
    // The books among the selected documents.
    std::vector<std::filesystem::path> selected_books() const;
    // Records that reading `document` failed, for `reason`.
    void mark_unreadable(const std::filesystem::path& document, const QString& reason);
    // Shows every row of the list as the document stands now.
    void show_rows();
    void save_preferences();
    // Size, position and splitters. The remembered geometry is restored
    // fitted into the available area of the screen it lies on.
    void save_window_state();
    void restore_window_state();
    // Opens a file (or a folder) with the desktop's application; when that
    // fails, tells the reader, offering the file's folder instead.
    void open_path(const std::filesystem::path& path, bool is_folder = false);

    // --- document list and background work --------------------------------
    void _set_paths(const std::vector<std::filesystem::path>& new_paths, int row = 0);
    void run_job(Worker::Task task, void (MainWindow::*callback)(const QVariant&), const QString& message);
    // Converts `documents` with the output choice `choice` (a format or
    // WITHOUT_EMPHASIS); `skipped` are reported as not converted.
    void start_job(const QString& choice, const std::vector<std::filesystem::path>& documents,
                   const std::vector<std::filesystem::path>& skipped);
    // The running conversion has reached its document `index` (of
    // job_documents).
    void show_step(std::size_t index);
    void show_progress(int value);
    void set_busy(bool busy);
    void _update_preview_layout();
    void _size_file_list();
    void render_preview();
    // Scrolls `to` to the same share of its text as `from`.
    void follow_scroll(QTextBrowser* from, QTextBrowser* to);
    void build_ui();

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
    // Documents whose reading failed, with the reason.
    std::map<std::filesystem::path, QString> unreadable;
    // The documents of the running conversion, in order, and those left out
    // of it as known to fail.
    std::vector<std::filesystem::path> job_documents;
    std::vector<std::filesystem::path> job_skipped;
    QString job_choice; // its output choice
    Engine engine = Engine::real();

    // --- widgets ------------------------------------------------------------
    QAction* add_action = nullptr;
    QAction* preview_action = nullptr;
    QAction* remove_action = nullptr;
    QAction* destination_action = nullptr;
    // Takes our emphasis out of the selected books.
    QAction* restore_action = nullptr;
    QToolButton* preview_toggle = nullptr;
    QComboBox* theme = nullptr;
    QSplitter* body = nullptr;
    // The documents panel's place while the preview shows, left of the
    // settings.
    QFrame* documents_column = nullptr;
    QScrollArea* sidebar_scroll = nullptr;
    QFrame* workspace = nullptr;
    QFrame* documents_panel = nullptr;
    QLabel* percent_value = nullptr;
    QSlider* percent = nullptr;
    QSpinBox* minimum = nullptr;
    QLabel* minimum_unit = nullptr; // "letra" or "letras"
    // How the reading exports (and the emphasised pane) look: one exclusive
    // group of checkable actions each, in the "Aspecto de lectura" menu.
    QMenu* look_menu = nullptr;
    QToolButton* look_button = nullptr;
    QActionGroup* spacing = nullptr;
    QActionGroup* background = nullptr;
    QActionGroup* text_size = nullptr;
    QComboBox* format = nullptr;
    QLabel* format_hint = nullptr;
    QLabel* pdf_mode_label = nullptr;
    QComboBox* pdf_mode = nullptr;
    QPushButton* pdf_options = nullptr;
    QLineEdit* folder = nullptr;
    QPushButton* browse = nullptr;
    QCheckBox* auto_open = nullptr;
    QLabel* file_count = nullptr;
    QFrame* drop_zone = nullptr;
    QLabel* drop_hint = nullptr;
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
    QProgressBar* preview_progress = nullptr; // a PDF's reading
    QProgressBar* progress = nullptr;
    QLabel* progress_value = nullptr; // the conversion's percentage
    QLabel* status = nullptr;
    QPushButton* open_folder = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* convert_button = nullptr;

    QVBoxLayout* sidebar_layout = nullptr;
    QVBoxLayout* workspace_layout = nullptr;
    QVBoxLayout* documents_layout = nullptr;
    int documents_spacer_index = -1;

    std::unique_ptr<QSettings> owned_settings_;
    QString shown_text_;      // the text the original pane shows
    QString emphasised_text_; // the text the emphasised pane was made from
    bool syncing_scroll_ = false;
    QTimer* sync_timer_ = nullptr; // writes the preferences to disk
    bool shown_once_ = false;
};

// The size of a window that has nothing remembered: at most 1120 × 820 and
// 90 % of the available area, so that a small laptop screen keeps room for
// the window's frame.
QSize first_size(const QRect& available);

// `geometry` (the window's inside, its frame adding `frame` around it) moved
// and, where needed, shrunk so that the framed window lies within
// `available`; never below `minimum`.
QRect fitted_geometry(const QRect& geometry, const QMargins& frame, const QRect& available, const QSize& minimum);

// Builders shared by the window's parts.
QLabel* label(const QString& text, const QString& name = {});
void section(QBoxLayout* layout, const QString& title);

} // namespace vorlin::ui
