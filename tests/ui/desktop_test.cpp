// What a person meets on the desktop: Qt's own words in Spanish, what
// assistive technology is told, and a picture of each state that changed
// (kept in VORLIN_SCREENSHOTS when it is set, e.g. under Xvfb).

#include "ui/main_window.h"

#include "fake_dialogs.h"
#include "window_probe.h"
#include "support/pdf_fixture.h"
#include "support/temp_dir.h"
#include "ui/dialogs.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace vorlin::ui {
namespace {

namespace fs = std::filesystem;

// Saves a picture of `widget` as NAME.png in VORLIN_SCREENSHOTS, if set.
void picture(QWidget& widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("VORLIN_SCREENSHOTS");
    if (folder.isEmpty()) return;
    QApplication::processEvents(); // layouts catch up with the last change
    QDir().mkpath(folder);
    EXPECT_TRUE(widget.grab().save(folder + "/" + name + ".png")) << name.toStdString();
}

class Desktop : public testing::Test {
protected:
    std::unique_ptr<WindowProbe> make()
    {
        store = std::make_unique<QSettings>(QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat);
        return std::make_unique<WindowProbe>(store.get());
    }
    QString file(const std::string& name) { return QString::fromStdString(dir.write(name, "hola").string()); }

    vorlin::test::TempDir dir;
    std::unique_ptr<QSettings> store;
};

TEST_F(Desktop, QtsOwnDialogsSpeakSpanish)
{
    QMessageBox box;
    box.setText("Proceso terminado: 1 documento convertido.");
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
    for (const auto& [name, text] : {std::pair{"pregunta-cerrar", "¿Cancelar la conversión y cerrar Vorlin Reader?"},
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
    size_file_dialog(dialog, nullptr);
    dialog.show();
    // Large enough for its columns, within the screen.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(dialog.size(), QSize(std::min(900, screen.width() * 9 / 10), std::min(600, screen.height() * 8 / 10)));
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
         "Añade libros EPUB, Word, OpenDocument, PDF (también escaneados: su texto se reconoce con OCR), TXT o Markdown.", none},
        {"files", w->files, none, "Documentos del lote; selecciona uno para previsualizarlo", none, none},
        {"file_count", w->file_count, "fileCount", "1 documento en el lote", none, none},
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
        {"preview_toggle", w->preview_toggle, none, "Ocultar vista previa",
         "Mostrar u ocultar la vista previa (Ctrl+Mayús+P)", none},
        {"metadata", w->metadata, "muted", "informe de la asignatura de historia.txt",
         "informe de la asignatura de historia.txt", none},
        {"before", w->before, none, "Vista previa: texto original", none, none},
        {"after", w->after, none, "Vista previa con énfasis", none, none},
        {"progress", w->progress, none, "Progreso de la conversión", none, none},
        {"preview_progress", w->preview_progress, none, "Progreso de la vista previa", none, none},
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
                            Action{"remove", w->remove_action, "Del"},
                            Action{"restore", w->restore_action, "Ctrl+Shift+E"},
                            Action{"destination", w->destination_action, "Ctrl+Shift+O"}}) {
        QStringList keys;
        for (const QKeySequence& key : a.action->shortcuts()) keys << key.toString();
        EXPECT_EQ(keys.join(", "), a.shortcuts) << a.what;
    }
    // One word for the preview; the platform's own key; the lists have
    // labels that name them.
    EXPECT_EQ(w->preview_action->text(), "Vista previa");
    EXPECT_EQ(w->select->accessibleDescription(), "Selecciona varios archivos con Ctrl o Mayús. Atajo Ctrl+O o Alt+S.");
    for (QWidget* list : std::initializer_list<QWidget*>{w->theme, w->pdf_mode, w->percent, w->minimum, w->folder}) {
        const auto labels = w->findChildren<QLabel*>();
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](const QLabel* l) { return l->buddy() == list; }))
            << list->accessibleName().toStdString();
    }
    QStringList hints;
    for (const QLabel* label : w->drop_zone->findChildren<QLabel*>()) hints << label->text();
    EXPECT_EQ(hints, QStringList{"o arrastra .docx, .epub, .odt, .fodt, .pdf, .txt o .md"});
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


// The relative luminance of a colour (WCAG 2).
double luminance(const QColor& colour)
{
    const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of the text in `picture`: between its most common colour
// (the background) and the colour farthest from it (the strokes' cores).
double text_contrast(const QImage& picture)
{
    std::map<QRgb, int> counts;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) ++counts[picture.pixel(x, y)];
    const QColor background(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                                 return a.second < b.second;
                             })->first);
    double best = 1;
    for (const auto& [pixel, count] : counts) best = std::max(best, contrast(QColor(pixel), background));
    return best;
}

const QSize LAPTOPS[] = {{1280, 720}, {1366, 768}, {1093, 614}}; // the last: 1366 x 768 at 125 %

// At the first size the window takes on a 1280 x 720 screen, a 1366 x 768
// one and one at 125 %, with a document list and a PDF among its documents:
// every control of the documents column, the settings and the footer lies
// inside the window, the settings need no scrolling, and the list shows six
// rows at least.
TEST_F(Desktop, EveryControlFitsTheWindowOnLaptopScreens)
{
    const auto w = make();
    QStringList documents{QString::fromStdString(
        dir.write("informe.pdf", vorlin::test::page_pdf("BT /F1 24 Tf 10 40 Td (Hola mundo) Tj ET")).string())};
    for (const char* name : {"apuntes.txt", "tema-1.md", "tema-2.md", "lectura.txt", "resumen.txt", "glosario.txt",
                             "ejercicios.txt"})
        documents << file(name);
    w->set_files(documents);
    w->show();
    for (const char* theme : {"Claro", "Oscuro"}) {
        w->theme->setCurrentText(theme);
        for (const QSize& screen : LAPTOPS) {
            const QString where = QString::number(screen.width()) + "x" + QString::number(screen.height());
            w->resize(first_size(QRect(QPoint(0, 0), screen)));
            QApplication::processEvents();
            ASSERT_TRUE(w->pdf_mode->isVisible()) << "the PDF settings are part of the check";
            ASSERT_TRUE(w->documents_column->isVisible());

            QList<QWidget*> controls = w->documents_column->findChildren<QWidget*>();
            controls += w->sidebar_scroll->widget()->findChildren<QWidget*>();
            controls << w->open_folder << w->convert_button;
            for (QWidget* control : controls) {
                if (!control->isVisible() || control->isWindow()) continue;
                const QRect place(control->mapTo(w.get(), QPoint(0, 0)), control->size());
                EXPECT_TRUE(w->rect().contains(place))
                    << where.toStdString() << " " << theme << ": " << control->metaObject()->className() << " '"
                    << control->accessibleName().toStdString() << "' at " << place.x() << "," << place.y() << " "
                    << place.width() << "x" << place.height() << " outside " << w->width() << "x" << w->height();
            }
            EXPECT_EQ(w->sidebar_scroll->verticalScrollBar()->maximum(), 0)
                << where.toStdString() << ": the settings scroll";
            EXPECT_GE(w->files->viewport()->height(), 6 * DOCUMENT_ROW) << where.toStdString();
            picture(*w, "ventana-" + where + "-" + theme);
        }
    }
}

// The conversion's percentage and status line, and a PDF's reading line,
// are text of at least 4.5:1 contrast on their background in both themes;
// the bars draw no text over their two colours.
TEST_F(Desktop, ProgressIsReadableInBothThemes)
{
    const auto w = make();
    w->set_files({file("informe.txt")});
    w->resize(first_size(QRect(0, 0, 1280, 720)));
    w->show();
    // The lines below are set by hand: the document's own reading ends first.
    for (int i = 0; i < 2000 && w->preview->worker; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    ASSERT_FALSE(w->preview->worker);
    EXPECT_FALSE(w->progress->isTextVisible());
    EXPECT_FALSE(w->preview_progress->isTextVisible());
    for (const char* theme : {"Claro", "Oscuro"}) {
        w->theme->setCurrentText(theme);
        w->progress->show();
        w->progress_value->show();
        w->show_progress(47);
        w->set_status("Convirtiendo 2 de 3: informe.pdf");
        w->set_preview_status("Reconociendo texto (OCR): página 2 de 4…");
        w->preview_progress->setValue(47);
        w->preview_progress->show();
        QApplication::processEvents();
        for (QLabel* line : {w->progress_value, w->status, w->preview_status}) {
            const QImage shown = w->grab(QRect(line->mapTo(w.get(), QPoint(0, 0)), line->size())).toImage();
            EXPECT_GE(text_contrast(shown), 4.5) << theme << ": " << line->text().toStdString();
        }
        picture(*w, QString("progreso-") + theme);
        w->set_preview_status(
            "No se pudo mostrar la vista previa: Guarda el documento de texto con codificación UTF-8.", true);
        QApplication::processEvents();
        const QImage problem =
            w->grab(QRect(w->preview_status->mapTo(w.get(), QPoint(0, 0)), w->preview_status->size())).toImage();
        EXPECT_GE(text_contrast(problem), 4.5) << theme << ": the reason a preview fails";
        picture(*w, QString("vista-previa-fallida-") + theme);
        w->set_preview_status("");
    }
}

// Enter closes the summary, also once its details are shown and the
// details button has the focus.
TEST_F(Desktop, EnterClosesTheSummaryAfterItsDetails)
{
    const auto box = summary_box(nullptr, "Resumen de la conversión",
                                 "Proceso terminado: 2 documentos convertidos, 1 no convertido.",
                                 "Los originales se conservan. Los resultados están en la carpeta de destino.\n\n"
                                 "No convertido: foto.txt. Guarda el documento de texto con codificación UTF-8.",
                                 "a_vorlin.docx: Convertido · 12 palabras con énfasis.", true);
    box->show();
    QPushButton* details = nullptr;
    for (QPushButton* button : box->findChildren<QPushButton*>())
        if (button->text().startsWith("Mostrar detalles")) details = button;
    ASSERT_TRUE(details);
    EXPECT_EQ(details->text(), "Mostrar detalles…");
    details->click();
    details->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(details->text(), "Ocultar detalles…");
    picture(*box, "resumen-con-detalles");
    QTest::keyClick(details, Qt::Key_Return);
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(box->clickedButton(), box->button(QMessageBox::Ok));
}

// The real question box: withdrawn while open, it closes and answers No.
TEST_F(Desktop, AWithdrawnQuestionClosesAndAnswersNo)
{
    if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "a real modal box: under a real X server only";
    QTimer::singleShot(300, [] {
        if (QWidget* open = QApplication::activeModalWidget()) picture(*open, "pregunta-cerrar-abierta");
        Dialogs::current().withdraw_question();
    });
    // Should the withdrawal fail, the box is closed anyway after a while.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* open = QApplication::activeModalWidget()) open->close();
    });
    guard.start(10'000);
    EXPECT_FALSE(Dialogs::current().question(nullptr, "Cerrar Vorlin Reader",
                                             "¿Cancelar la conversión y cerrar Vorlin Reader?"));
    EXPECT_TRUE(guard.isActive()) << "closed by the guard, not withdrawn";
}

} // namespace
} // namespace vorlin::ui
