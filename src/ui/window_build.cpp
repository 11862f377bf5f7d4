#include "ui/main_window.h"

#include "core/emphasis.h"
#include "core/resources.h"
#include "ui/color_scheme.h"
#include "ui/filename_label.h"
#include "ui/wheel_guard.h"
#include "ui/wording.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <string_view>

namespace vorlin::ui {
namespace {

QString resource_file(std::string_view name)
{
    return QDir::fromNativeSeparators(QString::fromStdString(resource_path(name).string()));
}

QHBoxLayout* add_row(QBoxLayout* layout)
{
    auto* row = new QHBoxLayout;
    layout->addLayout(row);
    return row;
}

QFrame* divider()
{
    auto* line = new QFrame;
    line->setObjectName("divider");
    line->setFixedHeight(1);
    return line;
}

// The desktop's documents folder (it follows the user's folder names, e.g.
// "~/Documentos" on a Spanish desktop) where it exists, else the home folder.
QString default_destination()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
}

// A list box that may be narrower than its longest entry, which it then
// elides, so that the settings column keeps its width.
void shrinkable(QComboBox* combo)
{
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(10);
}

// A stored value that matches no entry leaves the first entry selected.
void select_data(QComboBox* combo, const QString& data) { combo->setCurrentIndex(std::max(combo->findData(data), 0)); }

QTextBrowser* browser(const QString& accessible_name)
{
    auto* view = new QTextBrowser;
    view->setOpenExternalLinks(false);
    view->setOpenLinks(false);
    view->setFont(QFont("Georgia", 13));
    view->setMinimumSize(100, 100);
    view->setAccessibleName(accessible_name);
    return view;
}

QWidget* pane(QLabel* title, QTextBrowser* view)
{
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(13);
    layout->addWidget(title);
    layout->addWidget(view, 1);
    return widget;
}

} // namespace

// Builds the window's widget tree, part by part, filling in its widgets.
struct WindowBuilder {
    static void build_menus(MainWindow& w);
    static QFrame* build_header(MainWindow& w);
    static QFrame* build_documents_panel(MainWindow& w);
    static QFrame* build_documents_column(MainWindow& w);
    static QScrollArea* build_sidebar(MainWindow& w);
    static QFrame* build_workspace(MainWindow& w);
    static QSplitter* build_body(MainWindow& w);
    static QFrame* build_footer(MainWindow& w);
};

void WindowBuilder::build_menus(MainWindow& w)
{
    QMenu* file_menu = w.menuBar()->addMenu("&Archivo");
    file_menu->setToolTipsVisible(true);
    w.add_action = file_menu->addAction("Añadir documentos…");
    w.add_action->setShortcuts(QList<QKeySequence>{QKeySequence(QKeySequence::Open), QKeySequence("Alt+S")});
    QObject::connect(w.add_action, &QAction::triggered, &w, &MainWindow::choose_files);
    file_menu->addSeparator();
    // Not a save format: it gives back the books and OpenDocument texts we
    // made as they were.
    w.restore_action = file_menu->addAction("Quitar el énfasis de libros y documentos…");
    w.restore_action->setShortcut(QKeySequence("Ctrl+Shift+E"));
    w.restore_action->setToolTip("Devuelve los libros EPUB y los documentos OpenDocument seleccionados, convertidos "
                                 "con Vorlin Reader, a su estado original.");
    QObject::connect(w.restore_action, &QAction::triggered, &w, &MainWindow::restore_books);
    file_menu->addSeparator();
    w.destination_action = file_menu->addAction("Abrir carpeta de destino");
    w.destination_action->setShortcut(QKeySequence("Ctrl+Shift+O"));
    QObject::connect(w.destination_action, &QAction::triggered, &w, &MainWindow::show_folder);
    file_menu->addSeparator();
    QAction* quit = file_menu->addAction("Salir");
    quit->setShortcut(QKeySequence(QKeySequence::Quit));
    QObject::connect(quit, &QAction::triggered, &w, &QWidget::close);

    QMenu* view_menu = w.menuBar()->addMenu("&Vista");
    w.preview_action = view_menu->addAction("Vista previa");
    w.preview_action->setShortcut(QKeySequence("Ctrl+Shift+P"));
    w.preview_action->setCheckable(true);
    w.preview_action->setChecked(w.settings->value("preview_visible", true).toBool());

    // How the reading exports (and the emphasised pane) look; also behind
    // the "Aspecto" button of the settings' "Lectura" section.
    w.look_menu = view_menu->addMenu("&Aspecto de lectura");
    w.look_menu->setToolTipsVisible(true);
    const QString where = "Se aplica a la vista previa y a los resultados PDF de lectura y HTML. Word, el PDF "
                          "conservado y los libros EPUB mantienen su diseño: ajústalo en el programa con que los leas.";
    const auto choices = [&](const char* title, const char* key,
                             std::initializer_list<std::pair<const char*, const char*>> items) {
        QMenu* menu = w.look_menu->addMenu(title);
        menu->setToolTipsVisible(true);
        auto* group = new QActionGroup(&w);
        group->setExclusive(true);
        const QString stored = w.settings->value(key, items.begin()->second).toString();
        for (const auto& [shown, name] : items) {
            QAction* action = menu->addAction(shown);
            action->setCheckable(true);
            action->setData(QString(name));
            action->setToolTip(where);
            group->addAction(action);
            if (stored == name) action->setChecked(true);
        }
        if (!group->checkedAction()) group->actions().front()->setChecked(true);
        return group;
    };
    w.spacing = choices("&Espaciado", "spacing", {{"Normal", "normal"}, {"Amplio", "amplio"}, {"Muy amplio", "muy-amplio"}});
    w.background = choices("&Fondo", "background",
                           {{"Blanco", "blanco"}, {"Crema", "crema"}, {"Melocotón", "melocoton"},
                            {"Naranja suave", "naranja"}, {"Amarillo suave", "amarillo"}});
    w.text_size = choices("&Tamaño de letra", "text_size", {{"Normal", "normal"}, {"Grande", "grande"}, {"Muy grande", "muy-grande"}});

    QMenu* help_menu = w.menuBar()->addMenu("A&yuda");
    QAction* help = help_menu->addAction("Formatos y privacidad");
    QObject::connect(help, &QAction::triggered, &w, &MainWindow::show_help);
}

QFrame* WindowBuilder::build_header(MainWindow& w)
{
    auto* header = new QFrame;
    header->setObjectName("header");
    auto* layout = new QHBoxLayout(header);
    // Thin: on a 768-pixel screen at 125 % every row of the body counts.
    layout->setContentsMargins(22, 6, 22, 6);

    auto* icon = new QLabel;
    icon->setPixmap(QIcon(resource_file("icon.svg")).pixmap(24, 24));
    layout->addWidget(icon);
    layout->addSpacing(3);
    layout->addWidget(label("Vorlin Reader", "title"));
    layout->addStretch();

    const QString toggle_tip = "Mostrar u ocultar la vista previa (Ctrl+Mayús+P)";
    // The button copies its default action's tooltip again on every change of
    // the action (enabling, checking), so the action carries the tooltip too.
    w.preview_action->setToolTip(toggle_tip);
    w.preview_toggle = new QToolButton;
    w.preview_toggle->setDefaultAction(w.preview_action);
    w.preview_toggle->setToolTip(toggle_tip);
    layout->addWidget(w.preview_toggle);

    w.theme = new QComboBox;
    w.theme->addItems({"Sistema", "Claro", "Oscuro"});
    w.theme->setAccessibleName("Tema de la aplicación");
    w.theme->setCurrentIndex(std::max(w.theme->findText(w.settings->value("theme", "Sistema").toString()), 0));
    w.theme->setMinimumWidth(90);
    take_wheel_once_focused(w.theme);
    layout->addSpacing(8);
    QLabel* theme_label = label("&Tema");
    theme_label->setBuddy(w.theme);
    layout->addWidget(theme_label);
    layout->addWidget(w.theme);
    return header;
}

QFrame* WindowBuilder::build_documents_panel(MainWindow& w)
{
    w.documents_panel = new QFrame;
    w.documents_layout = new QVBoxLayout(w.documents_panel);
    QVBoxLayout* layout = w.documents_layout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    QHBoxLayout* title_row = add_row(layout);
    QLabel* title = label("Documentos", "sectionTitle");
    title->setFixedHeight(24);
    w.file_count = label("0", "fileCount");
    w.file_count->setAccessibleName("0 documentos en el lote");
    w.file_count->setFixedHeight(24);
    title_row->addWidget(title);
    title_row->addStretch();
    title_row->addWidget(w.file_count);

    w.drop_zone = new QFrame;
    w.drop_zone->setObjectName("dropZone");
    w.drop_zone->setFixedHeight(118);
    auto* drop_layout = new QVBoxLayout(w.drop_zone);
    drop_layout->setContentsMargins(6, 6, 6, 6);
    drop_layout->setSpacing(6);
    w.select = new QPushButton("+  Añadir documentos…");
    w.select->setObjectName("addDocuments");
    w.select->setAccessibleName("Añadir documentos");
    w.select->setAccessibleDescription("Selecciona varios archivos con " + selection_key() +
                                       " o Mayús. Atajo Ctrl+O o Alt+S.");
    w.select->setToolTip(
        "Añade libros EPUB, Word, OpenDocument, PDF (también escaneados: su texto se reconoce con OCR), TXT o Markdown.");
    w.drop_hint = label("o arrastra .docx, .epub, .odt, .fodt, .pdf, .txt o .md", "dropHint");
    w.drop_hint->setAlignment(Qt::AlignCenter);
    w.drop_hint->setWordWrap(true);
    drop_layout->addStretch();
    drop_layout->addWidget(w.select, 0, Qt::AlignCenter);
    drop_layout->addWidget(w.drop_hint);
    drop_layout->addStretch();
    layout->addWidget(w.drop_zone);

    w.files = new QListWidget;
    w.files->setAccessibleName("Documentos del lote; selecciona uno para previsualizarlo");
    w.files->setSelectionMode(QAbstractItemView::ExtendedSelection);
    w.files->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    w.files->setTextElideMode(Qt::ElideMiddle);
    w.files->setUniformItemSizes(true);
    w.files->setMinimumHeight(2 * DOCUMENT_ROW + 4);
    layout->addWidget(w.files, 1);
    // Delete acts only while the list has the focus, never in the text fields.
    w.remove_action = new QAction("Quitar de la lista", w.files);
    w.remove_action->setShortcut(QKeySequence(Qt::Key_Delete));
    w.remove_action->setShortcutContext(Qt::WidgetShortcut);
    w.files->addAction(w.remove_action);

    w.empty_files = label("Sin documentos", "muted");
    w.empty_files->setFixedHeight(20);
    layout->addWidget(w.empty_files);

    QHBoxLayout* buttons = add_row(layout);
    w.remove_button = new QPushButton("Quitar");
    w.remove_button->setToolTip("Quita de la lista los elementos seleccionados; no borra los originales.");
    w.remove_button->setAccessibleName("Quitar documentos seleccionados de la lista");
    w.clear_button = new QPushButton("Vaciar lista");
    w.clear_button->setToolTip("Quita todos los documentos de la lista sin borrar archivos.");
    buttons->addWidget(w.remove_button);
    buttons->addWidget(w.clear_button);
    buttons->addStretch();

    layout->addStretch();
    w.documents_spacer_index = layout->count() - 1;
    return w.documents_panel;
}

QFrame* WindowBuilder::build_documents_column(MainWindow& w)
{
    w.documents_column = new QFrame;
    w.documents_column->setObjectName("documentsColumn");
    auto* layout = new QVBoxLayout(w.documents_column);
    layout->setContentsMargins(12, 10, 8, 10);
    w.documents_column->setMinimumWidth(220);
    w.documents_column->setMaximumWidth(380);
    layout->addWidget(build_documents_panel(w));
    w.documents_column->hide();
    return w.documents_column;
}

// The settings, in one column that needs no scrolling on a 1280 × 720 screen
// or a 1366 × 768 one at 125 %: every row holds a label and its control where
// the two fit side by side.
QScrollArea* WindowBuilder::build_sidebar(MainWindow& w)
{
    auto* sidebar = new QFrame;
    sidebar->setObjectName("sidebar");
    w.sidebar_layout = new QVBoxLayout(sidebar);
    QVBoxLayout* layout = w.sidebar_layout;
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(6);

    // The measured reading aids beside the emphasis, in a menu at the
    // section's title: the panel fits a laptop screen without scrolling.
    QHBoxLayout* reading_title = add_row(layout);
    reading_title->addWidget(label("Lectura", "sectionTitle"));
    reading_title->addStretch();
    w.look_button = new QToolButton;
    w.look_button->setObjectName("lookButton");
    w.look_button->setText("Aspecto \u25BE");
    w.look_button->setAccessibleName("Aspecto de lectura: espaciado, fondo y tamaño de letra");
    w.look_button->setMenu(w.look_menu);
    w.look_button->setPopupMode(QToolButton::InstantPopup);
    w.look_button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    reading_title->addWidget(w.look_button);

    w.percent = new QSlider(Qt::Horizontal);
    w.percent->setRange(Options::MIN_PERCENT, Options::MAX_PERCENT);
    w.percent->setValue(
        w.stored_number("percent", Options::DEFAULT_PERCENT, Options::MIN_PERCENT, Options::MAX_PERCENT));
    w.percent->setAccessibleName("Porcentaje de cada palabra en negrita");
    take_wheel_once_focused(w.percent);
    QHBoxLayout* bold_row = add_row(layout);
    QLabel* bold = label("&Negrita");
    bold->setBuddy(w.percent);
    w.percent_value = label("", "accent");
    const QString widest = QString::number(Options::MAX_PERCENT) + " %";
    w.percent_value->setMinimumWidth(w.percent_value->fontMetrics().horizontalAdvance(widest) + 6);
    w.percent_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bold_row->addWidget(bold);
    bold_row->addWidget(w.percent, 1);
    bold_row->addWidget(w.percent_value);

    w.minimum = new QSpinBox;
    w.minimum->setRange(Options::MIN_LENGTH, Options::MAX_LENGTH);
    w.minimum->setValue(
        w.stored_number("minimum", Options::DEFAULT_LENGTH, Options::MIN_LENGTH, Options::MAX_LENGTH));
    w.minimum->setAccessibleName("Longitud mínima de palabra para aplicar negrita");
    take_wheel_once_focused(w.minimum);
    QHBoxLayout* minimum_row = add_row(layout);
    QLabel* minimum_label = label("Mínimo");
    minimum_label->setToolTip("Longitud mínima de las palabras que reciben negrita.");
    minimum_label->setBuddy(w.minimum);
    w.minimum_unit = label("", "muted");
    minimum_row->addWidget(minimum_label);
    minimum_row->addStretch();
    minimum_row->addWidget(w.minimum);
    minimum_row->addWidget(w.minimum_unit);


    layout->addSpacing(2);
    layout->addWidget(divider());
    section(layout, "Guardar");

    w.format = new QComboBox;
    w.format->addItem("Formato original", ".original");
    w.format->addItem("Word (.docx)", ".docx");
    w.format->addItem("PDF (.pdf)", ".pdf");
    w.format->addItem("HTML (.html)", ".html");
    w.format->addItem("Texto (.txt)", ".txt");
    select_data(w.format, w.settings->value("format", ".original").toString());
    w.format->setAccessibleName("Formato de salida");
    take_wheel_once_focused(w.format);
    shrinkable(w.format);
    layout->addWidget(w.format);

    w.format_hint = label("", "muted");
    w.format_hint->setWordWrap(true);
    layout->addWidget(w.format_hint);

    w.pdf_mode = new QComboBox;
    w.pdf_mode->addItem("Conservar diseño original", "preserve");
    w.pdf_mode->addItem("Lectura simplificada", "reading");
    w.pdf_mode->setAccessibleName("Tratamiento de los PDF de entrada");
    select_data(w.pdf_mode, w.settings->value("pdf_mode", "preserve").toString());
    take_wheel_once_focused(w.pdf_mode);
    shrinkable(w.pdf_mode);
    w.pdf_mode_label = label("&PDF de entrada");
    w.pdf_mode_label->setBuddy(w.pdf_mode);
    layout->addWidget(w.pdf_mode_label);
    layout->addWidget(w.pdf_mode);

    w.pdf_options = new QPushButton("Opciones PDF…");
    QObject::connect(w.pdf_options, &QPushButton::clicked, &w, &MainWindow::choose_pdf_options);
    layout->addWidget(w.pdf_options);

    QLabel* destination = label("&Destino");
    layout->addWidget(destination);
    QHBoxLayout* folder_row = add_row(layout);
    folder_row->setSpacing(5);
    w.folder = new QLineEdit(w.settings->value("destination", default_destination()).toString());
    w.folder->setAccessibleName("Carpeta de destino");
    w.folder->setToolTip(w.folder->text());
    w.folder->setMinimumWidth(0);
    destination->setBuddy(w.folder);
    w.browse = new QPushButton("…");
    w.browse->setFixedWidth(32);
    w.browse->setAccessibleName("Elegir carpeta de destino");
    w.browse->setToolTip("Elegir carpeta de destino");
    folder_row->addWidget(w.folder, 1);
    folder_row->addWidget(w.browse);

    w.auto_open = new QCheckBox("Abrir al terminar");
    w.auto_open->setChecked(w.settings->value("auto_open", false).toBool());
    w.auto_open->setToolTip("Abre el archivo convertido o la carpeta de destino si hay varios documentos.");
    layout->addWidget(w.auto_open);
    layout->addStretch();

    w.sidebar_scroll = new QScrollArea;
    w.sidebar_scroll->setWidgetResizable(true);
    w.sidebar_scroll->setFrameShape(QFrame::NoFrame);
    w.sidebar_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    w.sidebar_scroll->setMinimumWidth(240);
    w.sidebar_scroll->setMaximumWidth(350);
    w.sidebar_scroll->setWidget(sidebar);
    return w.sidebar_scroll;
}

QFrame* WindowBuilder::build_workspace(MainWindow& w)
{
    w.workspace = new QFrame;
    w.workspace->setObjectName("workspace");
    w.workspace_layout = new QVBoxLayout(w.workspace);
    w.workspace_layout->setContentsMargins(20, 12, 20, 10);
    w.workspace_layout->setSpacing(12);

    w.preview_panel = new QWidget;
    auto* layout = new QVBoxLayout(w.preview_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    QHBoxLayout* heading = add_row(layout);
    w.metadata = new FilenameLabel;
    w.metadata->setObjectName("muted");
    w.pdf_original = new QToolButton;
    w.pdf_original->setText("Ver original");
    QObject::connect(w.pdf_original, &QToolButton::clicked, &w, [window = &w] { window->show_document(false, true); });
    w.pdf_result = new QToolButton;
    w.pdf_result->setText("Ver resultado");
    QObject::connect(w.pdf_result, &QToolButton::clicked, &w,
                     [window = &w](bool checked) { window->show_document(checked, false); });
    heading->addWidget(w.metadata, 1);
    heading->addWidget(w.pdf_original);
    heading->addWidget(w.pdf_result);
    heading->addWidget(label("Vista previa", "muted"));

    // The preview's own line (its reading, with a PDF's progress, or why it
    // cannot be shown) above the panes, apart from the status line.
    QHBoxLayout* reading = add_row(layout);
    w.preview_status = label("", "muted");
    w.preview_status->setAccessibleName("Estado de la vista previa");
    w.preview_status->setProperty("line", true);
    w.preview_status->setWordWrap(true);
    w.preview_status->hide();
    w.preview_progress = new QProgressBar;
    w.preview_progress->setRange(0, 100);
    w.preview_progress->setTextVisible(false);
    w.preview_progress->setFixedWidth(140);
    w.preview_progress->setAccessibleName("Progreso de la vista previa");
    w.preview_progress->hide();
    reading->addWidget(w.preview_status, 1);
    reading->addWidget(w.preview_progress, 0, Qt::AlignVCenter);

    w.splitter = new QSplitter(Qt::Horizontal);
    w.splitter->setChildrenCollapsible(false);
    w.before = browser("Vista previa: texto original");
    w.after = browser("Vista previa con énfasis");
    w.splitter->addWidget(pane(label("Original", "muted"), w.before));
    w.splitter->addWidget(pane(label("Con énfasis", "accent"), w.after));
    layout->addWidget(w.splitter, 1);
    layout->addWidget(label("Primeros 6.000 caracteres · Sin maquetación", "muted"));

    w.workspace_layout->addWidget(w.preview_panel, 1);
    return w.workspace;
}

QSplitter* WindowBuilder::build_body(MainWindow& w)
{
    w.body = new QSplitter(Qt::Horizontal);
    w.body->setChildrenCollapsible(false);
    w.body->addWidget(build_documents_column(w));
    w.body->addWidget(build_sidebar(w));
    w.body->addWidget(build_workspace(w));
    w.body->setStretchFactor(0, 0);
    w.body->setStretchFactor(1, 0);
    w.body->setStretchFactor(2, 1);
    w.body->setSizes({230, 280, 610});
    return w.body;
}

QFrame* WindowBuilder::build_footer(MainWindow& w)
{
    auto* footer = new QFrame;
    footer->setObjectName("footer");
    // One row: the job's state beside the buttons, so that the body keeps
    // its height while a job runs.
    auto* layout = new QHBoxLayout(footer);
    layout->setContentsMargins(22, 8, 22, 8);
    layout->setSpacing(8);
    auto* state_box = new QWidget;
    state_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* state = new QVBoxLayout(state_box);
    state->setContentsMargins(0, 0, 0, 0);
    state->setSpacing(4);
    layout->addWidget(state_box, 1);

    // The bar draws no text of its own: a percentage over both of its
    // colours cannot be read in either theme. It stands beside the bar.
    QHBoxLayout* progress_row = add_row(state);
    w.progress = new QProgressBar;
    w.progress->setRange(0, 100);
    w.progress->setTextVisible(false);
    w.progress->setAccessibleName("Progreso de la conversión");
    w.progress_value = label("", "progressValue");
    w.progress_value->setMinimumWidth(w.progress_value->fontMetrics().horizontalAdvance("100 %") + 6);
    progress_row->addWidget(w.progress, 1);
    progress_row->addWidget(w.progress_value);
    w.progress->hide();
    w.progress_value->hide();

    w.status = label("", "muted");
    w.status->setWordWrap(true);
    w.status->setAccessibleName("Estado de la aplicación");
    w.status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    state->addWidget(w.status);
    w.status->hide();

    QHBoxLayout* actions = layout;
    w.open_folder = new QPushButton("Abrir carpeta");
    w.cancel_button = new QPushButton("Cancelar");
    // Esc reaches it only while it shows, that is while a job runs.
    w.cancel_button->setShortcut(QKeySequence(Qt::Key_Escape));
    w.cancel_button->setToolTip("Cancela la conversión en curso (Esc).");
    w.convert_button = new QPushButton("&Convertir");
    w.convert_button->setObjectName("primary");
    w.convert_button->setEnabled(false);
    actions->addWidget(w.open_folder);
    actions->addWidget(w.cancel_button);
    actions->addWidget(w.convert_button);
    w.cancel_button->hide();
    return footer;
}

QLabel* label(const QString& text, const QString& name)
{
    auto* widget = new QLabel(text);
    if (!name.isEmpty()) widget->setObjectName(name);
    return widget;
}

void section(QBoxLayout* layout, const QString& title) { layout->addWidget(label(title, "sectionTitle")); }

void MainWindow::build_ui()
{
    // The menus come first: the header's preview button shows preview_action.
    WindowBuilder::build_menus(*this);

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(WindowBuilder::build_header(*this));
    layout->addWidget(WindowBuilder::build_body(*this), 1);
    layout->addWidget(WindowBuilder::build_footer(*this));
    setCentralWidget(central);

    // Every widget holds its initial value by now, so none of these slots runs
    // while the window is being built.
    connect(remove_action, &QAction::triggered, this, &MainWindow::remove_files);
    connect(remove_button, &QPushButton::clicked, this, &MainWindow::remove_files);
    connect(clear_button, &QPushButton::clicked, this, &MainWindow::clear_files);
    connect(select, &QPushButton::clicked, this, &MainWindow::choose_files);
    connect(files, &QListWidget::currentRowChanged, this, &MainWindow::load_preview);
    connect(files, &QListWidget::itemSelectionChanged, this, &MainWindow::update_file_actions);
    connect(percent, &QSlider::valueChanged, this, &MainWindow::refresh_preview);
    connect(minimum, &QSpinBox::valueChanged, this, &MainWindow::refresh_preview);
    for (QActionGroup* choice : {spacing, background, text_size})
        connect(choice, &QActionGroup::triggered, this, &MainWindow::apply_look);
    connect(preview_action, &QAction::toggled, this, &MainWindow::toggle_preview);
    connect(theme, &QComboBox::currentTextChanged, this, &MainWindow::apply_theme);
    connect_color_scheme(this, [this] { apply_theme(); });
    connect(folder, &QLineEdit::textChanged, folder, &QWidget::setToolTip);
    connect(folder, &QLineEdit::textChanged, this, &MainWindow::update_folder_actions);
    // A path longer than the field shows its beginning while the field is
    // not being edited, so that it is read from its first "/".
    folder->setCursorPosition(0);
    connect(folder, &QLineEdit::textChanged, folder, [this] {
        if (!folder->hasFocus()) folder->setCursorPosition(0);
    });
    connect(folder, &QLineEdit::editingFinished, folder, [this] { folder->setCursorPosition(0); });
    connect(format, &QComboBox::currentIndexChanged, this, &MainWindow::update_format_hint);
    connect(pdf_mode, &QComboBox::currentIndexChanged, this, &MainWindow::update_format_hint);
    connect(browse, &QPushButton::clicked, this, &MainWindow::choose_folder);
    connect(convert_button, &QPushButton::clicked, this, &MainWindow::start_conversion);
    connect(cancel_button, &QPushButton::clicked, this, &MainWindow::cancel);
    connect(open_folder, &QPushButton::clicked, this, &MainWindow::show_folder);
    connect(body, &QSplitter::splitterMoved, this, &MainWindow::adapt_preview);
    workspace->installEventFilter(this);

    // The two panes scroll together.
    connect(before->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { follow_scroll(before, after); });
    connect(after->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { follow_scroll(after, before); });
    // The row the keyboard moves to is always in sight.
    connect(files, &QListWidget::currentItemChanged, files, [this](QListWidgetItem* item) {
        if (item) files->scrollToItem(item);
    });
    // Preferences are stored as they change, so that a crash or a forced
    // logout keeps them.
    const auto store = [this] { save_preferences(); };
    connect(theme, &QComboBox::currentTextChanged, this, store);
    connect(percent, &QSlider::valueChanged, this, store);
    connect(minimum, &QSpinBox::valueChanged, this, store);
    connect(format, &QComboBox::currentIndexChanged, this, store);
    connect(pdf_mode, &QComboBox::currentIndexChanged, this, store);
    for (QActionGroup* choice : {spacing, background, text_size})
        connect(choice, &QActionGroup::triggered, this, store);
    connect(folder, &QLineEdit::textChanged, this, store);
    connect(auto_open, &QCheckBox::toggled, this, store);
    apply_look(); // the remembered reading style
}

} // namespace vorlin::ui
