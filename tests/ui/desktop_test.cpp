// What a person meets on the desktop: Qt's own words in Spanish, what
// assistive technology is told, and a picture of each state that changed
// (kept in VORLIN_SCREENSHOTS when it is set, e.g. under Xvfb).

#include "ui/main_window.h"

#include "fake_dialogs.h"
#include "support/temp_dir.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace vorlin::ui {
namespace {

namespace fs = std::filesystem;

// Saves a picture of `widget` as NAME.png in VORLIN_SCREENSHOTS, if set.
void picture(QWidget& widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("VORLIN_SCREENSHOTS");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    EXPECT_TRUE(widget.grab().save(folder + "/" + name + ".png")) << name.toStdString();
}

class Desktop : public testing::Test {
protected:
    std::unique_ptr<MainWindow> make()
    {
        store = std::make_unique<QSettings>(QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat);
        return std::make_unique<MainWindow>(store.get());
    }
    QString file(const std::string& name) { return QString::fromStdString(dir.write(name, "hola").string()); }

    vorlin::test::TempDir dir;
    std::unique_ptr<QSettings> store;
};

TEST_F(Desktop, QtsOwnDialogsSpeakSpanish)
{
    QMessageBox box;
    box.setText("Proceso terminado: 1 convertido(s), 0 error(es).");
    box.setDetailedText("informe_vorlin.docx: Convertido");
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
    box.show();
    QStringList texts;
    for (const QPushButton* button : box.findChildren<QPushButton*>()) texts << button->text().remove('&');
    for (const QString expected : {"Mostrar detalles…", "Aceptar", "Cancelar", "Sí", "No"})
        EXPECT_TRUE(texts.contains(expected)) << expected.toStdString() << " in " << texts.join(" | ").toStdString();
    picture(box, "resumen");
    box.hide();

    // The questions the window asks, as they show.
    for (const auto& [name, text] : {std::pair{"pregunta-cerrar", "¿Cancelar la conversión en curso?"},
                                     std::pair{"pregunta-carpeta", "La carpeta de destino no existe:\n/media/usb/"
                                                                   "Lecturas\n¿Quieres crearla?"}}) {
        QMessageBox question(QMessageBox::Question, "Vorlin Reader", text, QMessageBox::Yes | QMessageBox::No);
        question.show();
        EXPECT_EQ(question.button(QMessageBox::Yes)->text().remove('&'), "Sí");
        picture(question, name);
    }

    // The file dialogs Qt draws itself.
    QFileDialog dialog(nullptr, "Añadir documentos", QDir::homePath());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.show();
    QStringList words;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) words << label->text().remove('&');
    for (const QPushButton* button : dialog.findChildren<QPushButton*>()) words << button->text().remove('&');
    EXPECT_TRUE(words.contains("Cancelar")) << words.join(" | ").toStdString();
    EXPECT_TRUE(words.contains("Abrir")) << words.join(" | ").toStdString();
    EXPECT_FALSE(words.contains("Cancel"));
    picture(dialog, "dialogo-de-archivos");
    dialog.hide();
}

// Every widget the window names, as a screen reader and the keyboard meet it.
TEST_F(Desktop, NamesTipsAndShortcutsOfEveryNamedWidget)
{
    const auto w = make();
    w->set_files({file("informe de la asignatura de historia.txt")});
    struct Case {
        const char* what;
        QWidget* widget;
        QString object, accessible, tip, shortcut;
    };
    const QString none;
    const Case cases[] = {
        {"select", w->select, "addDocuments", "Añadir documentos",
         "Añade Word, PDF con texto, TXT o Markdown. Los PDF escaneados necesitan OCR previo.", none},
        {"files", w->files, none, "Documentos del lote; selecciona uno para previsualizarlo", none, none},
        {"file_count", w->file_count, "fileCount", "1 documentos en el lote", none, none},
        {"remove", w->remove_button, none, "Quitar documentos seleccionados de la lista",
         "Quita de la lista los elementos seleccionados; no borra los originales.", none},
        {"clear", w->clear_button, none, none, "Quita todos los documentos de la lista sin borrar archivos.", none},
        {"percent", w->percent, none, "Porcentaje de cada palabra en negrita", none, none},
        {"minimum", w->minimum, none, "Longitud mínima de palabra para aplicar negrita", none, none},
        {"format", w->format, none, "Formato de salida", "PDF → PDF y Word → Word; los originales se conservan.", none},
        {"pdf_mode", w->pdf_mode, none, "Tratamiento de los PDF de entrada", none, none},
        {"folder", w->folder, none, "Carpeta de destino", w->folder->text(), none},
        {"browse", w->browse, none, "Elegir carpeta de destino", "Elegir carpeta de destino", none},
        {"auto_open", w->auto_open, none, none,
         "Abre el archivo convertido o la carpeta de destino si hay varios documentos.", none},
        {"theme", w->theme, none, "Tema de la aplicación", none, none},
        {"preview_toggle", w->preview_toggle, none, "Ocultar previsualización",
         "Mostrar u ocultar la previsualización (Ctrl+Mayús+P)", none},
        {"metadata", w->metadata, "muted", "informe de la asignatura de historia.txt",
         "informe de la asignatura de historia.txt", none},
        {"before", w->before, none, "Vista previa: texto original", none, none},
        {"after", w->after, none, "Vista previa con énfasis", none, none},
        {"progress", w->progress, none, "Progreso de la conversión", none, none},
        {"status", w->status, "muted", "Estado de la aplicación", none, none},
        {"preview_status", w->preview_status, "muted", "Estado de la vista previa", none, none},
        {"cancel", w->cancel_button, none, none, "Cancela la conversión en curso (Esc).", "Esc"},
        {"convert", w->convert_button, "primary", none, none, "Alt+C"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.widget->objectName(), c.object) << c.what;
        EXPECT_EQ(c.widget->accessibleName(), c.accessible) << c.what;
        EXPECT_EQ(c.widget->toolTip(), c.tip) << c.what;
        if (const auto* button = qobject_cast<QAbstractButton*>(c.widget)) {
            EXPECT_EQ(button->shortcut().toString(), c.shortcut) << c.what;
        }
    }
    struct Action {
        const char* what;
        QAction* action;
        QString shortcuts;
    };
    for (const Action& a : {Action{"add", w->add_action, "Ctrl+O, Alt+S"}, Action{"preview", w->preview_action, "Ctrl+Shift+P"},
                            Action{"remove", w->remove_action, "Del"}}) {
        QStringList keys;
        for (const QKeySequence& key : a.action->shortcuts()) keys << key.toString();
        EXPECT_EQ(keys.join(", "), a.shortcuts) << a.what;
    }
}

// What a screen reader reads of the status lines: their name, and the
// message as their description, which changes with each message (an event
// that only a running accessibility bridge passes on).
TEST_F(Desktop, StatusChangesReachAssistiveTechnology)
{
    const auto w = make();
    w->set_status("Convirtiendo documentos…");
    w->set_preview_status("Leyendo vista previa…");
    const auto read = [](QWidget* line, QAccessible::Text what) {
        return QAccessible::queryAccessibleInterface(line)->text(what);
    };
    EXPECT_EQ(read(w->status, QAccessible::Name), "Estado de la aplicación");
    EXPECT_EQ(read(w->status, QAccessible::Description), "Convirtiendo documentos…");
    EXPECT_EQ(read(w->preview_status, QAccessible::Description), "Leyendo vista previa…");
    w->set_status("Proceso terminado: 1 convertido(s), 0 error(es).");
    EXPECT_EQ(read(w->status, QAccessible::Description), "Proceso terminado: 1 convertido(s), 0 error(es).");
}

// The main button looks pressable only when it is: teal when enabled, the
// soft grey of other disabled buttons when not, in both themes.
TEST_F(Desktop, ADisabledMainButtonLooksDisabled)
{
    const auto w = make();
    w->show();
    for (const char* theme : {"Claro", "Oscuro"}) {
        w->theme->setCurrentText(theme);
        w->set_files({});
        ASSERT_FALSE(w->convert_button->isEnabled());
        const QImage disabled = w->convert_button->grab().toImage();
        picture(*w, QString("ventana-vacia-") + theme);
        w->set_files({file("a.txt")});
        ASSERT_TRUE(w->convert_button->isEnabled());
        const QImage enabled = w->convert_button->grab().toImage();
        picture(*w, QString("ventana-con-documento-") + theme);
        const QPoint middle(enabled.width() / 2, 4);
        EXPECT_EQ(enabled.pixelColor(middle), QColor("#176b63")) << theme;
        EXPECT_NE(disabled.pixelColor(middle), QColor("#176b63")) << theme;
        EXPECT_EQ(disabled.pixelColor(middle), w->palette().color(QPalette::AlternateBase)) << theme;
    }
}

} // namespace
} // namespace vorlin::ui
