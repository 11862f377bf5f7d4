#include "ui/main_window.h"

#include "core/resources.h"
#include "ui/color_scheme.h"

#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QPalette>

#include <string_view>

namespace vorlin::ui {
namespace {

struct Colour {
    std::string_view name;
    std::string_view dark;
    std::string_view light;
};

constexpr Colour COLOURS[] = {
    {"bg", "#252931", "#ffffff"},       {"panel", "#292e36", "#ffffff"},    {"soft", "#30363f", "#f4f6f7"},
    {"fg", "#edf0f4", "#252d32"},       {"muted", "#abb4c2", "#637079"},    {"border", "#454b56", "#dfe4e7"},
    {"accent", "#9acfc6", "#176b63"},   {"selected", "#354b49", "#e5f0ed"}, {"drop_bg", "#283f3d", "#e4f2ee"},
    {"drop_border", "#63988f", "#68a396"}, {"problem_bg", "#4a3b22", "#fdf1dc"},
    {"problem_border", "#c8964a", "#b7791f"},
};

struct Role {
    QPalette::ColorRole role;
    std::string_view colour;
};

constexpr Role ROLES[] = {
    {QPalette::Window, "bg"},          {QPalette::WindowText, "fg"},       {QPalette::Base, "panel"},
    {QPalette::AlternateBase, "soft"}, {QPalette::Text, "fg"},             {QPalette::Button, "panel"},
    {QPalette::ButtonText, "fg"},      {QPalette::Highlight, "accent"},    {QPalette::HighlightedText, "bg"},
    {QPalette::ToolTipBase, "panel"},  {QPalette::ToolTipText, "fg"},      {QPalette::PlaceholderText, "muted"},
};

// Properties name a colour as {name}; {up} and {down} are the arrow images.
struct Rule {
    std::string_view selector;
    std::string_view properties;
};

constexpr Rule RULES[] = {
    {"QWidget", "font-size:13px; color:{fg}"},
    {"QMainWindow,QWidget#workspace", "background:{bg}"},
    {"QFrame#header,QFrame#footer", "background:{bg}"},
    {"QFrame#header", "border-bottom:1px solid {border}"},
    {"QFrame#footer", "border-top:1px solid {border}"},
    {"QFrame#sidebar,QFrame#documentsColumn,QScrollArea", "background:{soft}; border:0"},
    {"QLabel", "background:transparent"},
    {"QLabel#title", "font-size:18px; font-weight:600"},
    {"QLabel#sectionTitle", "font-weight:600"},
    {"QLabel#muted", "font-size:11px; color:{muted}"},
    // The preview's own line (a PDF's reading, with its page) in the text's
    // size and colour; why the preview cannot be shown, on a warning's
    // background too, where it is not missed.
    {"QLabel#muted[line=\"true\"]", "font-size:13px; color:{fg}"},
    {"QLabel#muted[problem=\"true\"]",
     "font-size:13px; color:{fg}; background:{problem_bg}; border:1px solid {problem_border}; border-radius:5px"},
    {"QLabel#progressValue", "font-size:12px; font-weight:600; color:{fg}"},
    {"QLabel#accent", "color:{accent}; font-weight:600"},
    {"QLabel#fileCount", "color:{accent}; font-size:11px; padding:2px 7px; background:{selected}; border-radius:7px"},
    {"QFrame#divider", "background:{border}"},
    {"QFrame#dropZone", "border:1px dashed {drop_border}; border-radius:6px; background:{drop_bg}"},
    {"QLabel#dropHint", "font-size:11px; color:{accent}"},
    {"QPushButton,QToolButton,QComboBox,QSpinBox,QLineEdit",
     "padding:6px 8px; border:1px solid {border}; border-radius:5px; background:{panel}; min-height:20px"},
    {"QToolButton:checked", "background:{selected}; color:{accent}; border-color:{accent}"},
    {"QPushButton:hover,QToolButton:hover", "border-color:{accent}"},
    {"QPushButton#primary",
     "background:#176b63; border-color:#176b63; color:white; font-weight:600; padding:9px 20px"},
    // An id outranks a bare :disabled, so the primary button says it again.
    {"QPushButton#primary:disabled", "background:{soft}; border-color:{border}; color:{muted}"},
    {"QPushButton#addDocuments",
     "background:#176b63; border-color:#176b63; color:white; font-weight:600; padding:8px 12px"},
    {"QPushButton#addDocuments:hover", "background:#12564f; border-color:#12564f"},
    {"QPushButton#addDocuments:focus", "border:2px solid {accent}; padding:7px 11px"},
    {"QPushButton#addDocuments:disabled", "background:{soft}; color:{muted}; border-color:{border}"},
    {"QPushButton:disabled,QToolButton:disabled", "color:{muted}; background:{soft}; border-color:{border}"},
    {"QPushButton:focus,QToolButton:focus,QComboBox:focus,QSpinBox:focus,QLineEdit:focus,QListWidget:focus",
     "border:1px solid {accent}"},
    {"QSpinBox", "padding-right:29px; min-width:36px"},
    {"QSpinBox::up-button,QSpinBox::down-button",
     "subcontrol-origin:border; width:24px; background:{soft}; border:0; border-left:1px solid {border}"},
    {"QSpinBox::up-button", "subcontrol-position:top right; border-top-right-radius:4px"},
    {"QSpinBox::down-button", "subcontrol-position:bottom right; border-bottom-right-radius:4px"},
    {"QSpinBox::up-button:hover,QSpinBox::down-button:hover", "background:{selected}"},
    {"QSpinBox::up-arrow", "image:url(\"{up}\"); width:12px; height:8px"},
    {"QSpinBox::down-arrow", "image:url(\"{down}\"); width:12px; height:8px"},
    {"QSpinBox::up-arrow:disabled,QSpinBox::down-arrow:disabled", "width:8px; height:5px"},
    {"QComboBox", "padding-right:28px"},
    {"QComboBox::drop-down",
     "subcontrol-origin:border; subcontrol-position:top right; width:26px; border:0; border-left:1px solid {border}"},
    {"QComboBox::down-arrow", "image:url(\"{down}\"); width:12px; height:8px"},
    {"QListWidget", "border:0; background:transparent; outline:0"},
    {"QListWidget::item", "padding:3px 7px; border-radius:5px"},
    {"QListWidget::item:selected", "background:{selected}; color:{accent}"},
    {"QListWidget::item:hover", "background:{selected}"},
    {"QTextBrowser", "background:{panel}; border:0; padding:8px 4px; font-family:Georgia; font-size:18px"},
    {"QTextBrowser:focus", "border:1px solid {accent}"},
    {"QToolButton#lookButton::menu-indicator", "image:none; width:0"},
    {"QSplitter::handle", "background:{border}; width:1px; height:1px"},
    {"QSlider::groove:horizontal", "height:4px; background:{border}; border-radius:2px"},
    {"QSlider::sub-page:horizontal", "background:{accent}; border-radius:2px"},
    {"QSlider::handle:horizontal",
     "background:{accent}; border:0; width:13px; height:13px; margin:-5px 0; border-radius:6px"},
    {"QProgressBar",
     "border:1px solid {border}; background:{soft}; border-radius:3px; min-height:8px; max-height:14px; "
     "text-align:center; "
     "font-size:10px"},
    {"QProgressBar::chunk", "background:{accent}; border-radius:3px"},
    {"QCheckBox", "spacing:7px"},
    {"QMenuBar,QMenu", "background:{bg}; color:{fg}"},
    {"QMenuBar::item:selected,QMenu::item:selected", "background:{selected}"},
    {"QToolTip", "background:{panel}; color:{fg}; border:1px solid {border}"},
};

QString latin1(std::string_view text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

std::string_view colour(std::string_view name, bool dark)
{
    for (const Colour& entry : COLOURS)
        if (entry.name == name) return dark ? entry.dark : entry.light;
    return {};
}

// Style sheets want forward slashes on every platform.
QString image_path(std::string_view name)
{
    return QDir::fromNativeSeparators(QString::fromStdString(resource_path(name).string()));
}

struct Images {
    QString up;
    QString down;
};

QString fill(std::string_view properties, bool dark, const Images& images)
{
    QString filled;
    std::size_t at = 0;
    while (at < properties.size()) {
        const std::size_t open = properties.find('{', at);
        const std::size_t close = open == std::string_view::npos ? open : properties.find('}', open);
        if (close == std::string_view::npos) {
            filled += latin1(properties.substr(at));
            break;
        }
        filled += latin1(properties.substr(at, open - at));
        const std::string_view name = properties.substr(open + 1, close - open - 1);
        if (name == "up")
            filled += images.up;
        else if (name == "down")
            filled += images.down;
        else
            filled += latin1(colour(name, dark));
        at = close + 1;
    }
    return filled;
}

QString style_sheet(bool dark, const Images& images)
{
    QString sheet;
    for (const Rule& rule : RULES) sheet += latin1(rule.selector) + " { " + fill(rule.properties, dark, images) + "; }\n";
    return sheet;
}

} // namespace

void MainWindow::apply_theme()
{
    const QString choice = theme->currentText();
    const bool dark = choice == "Oscuro" || (choice == "Sistema" && platform_prefers_dark());

    QPalette palette;
    for (const Role& role : ROLES) palette.setColor(role.role, QColor(latin1(colour(role.colour, dark))));
    set_application_palette(palette);

    const Images images{image_path(dark ? "chevron-up-dark.svg" : "chevron-up-light.svg"),
                        image_path(dark ? "chevron-down-dark.svg" : "chevron-down-light.svg")};
    setStyleSheet(style_sheet(dark, images));
}

} // namespace vorlin::ui
