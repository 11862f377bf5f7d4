#include "ui/main_window.h"

#include "fake_dialogs.h"
#include "window_probe.h"
#include "support/temp_dir.h"
#include "ui/wording.h"
#include "ui/worker.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QScrollBar>
#include <QTextDocument>
#include <QtTest/QTest>
#include <QtTest/qtestspontaneevent.h>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QTextCharFormat>
#include <QTextBlock>
#include <QActionGroup>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <atomic>

namespace vorlin::ui {
namespace {

namespace fs = std::filesystem;

class Window : public testing::Test {
protected:
    // A window over a fresh INI store, optionally with stored preferences.
    std::unique_ptr<WindowProbe> make(const std::map<QString, QVariant>& stored = {})
    {
        store = std::make_unique<QSettings>(QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat);
        store->clear();
        for (const auto& [key, value] : stored) store->setValue(key, value);
        return std::make_unique<WindowProbe>(store.get());
    }

    QString file(const std::string& name, std::size_t size = 4)
    {
        return QString::fromStdString(dir.write(name, std::string(size, 'a')).string());
    }

    QStringList files(std::initializer_list<const char*> names)
    {
        QStringList list;
        for (const char* name : names) list << file(name);
        return list;
    }

    vorlin::test::TempDir dir;
    std::unique_ptr<QSettings> store;
    test::FakeDialogs dialogs;
};

TEST_F(Window, ConstructionFromDefaultsWritesOnlyThePreviewPreference)
{
    const auto window = make();
    EXPECT_EQ(window->windowTitle(), "Vorlin Reader");
    // 1120 x 820 at most, and at most 90 % of the screen (800 x 600 here),
    // never below the window's least size, 640 x 480.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window->size(), QSize(std::max(640, std::min(1120, screen.width() * 9 / 10)),
                                    std::max(480, std::min(820, screen.height() * 9 / 10))));
    EXPECT_EQ(window->theme->currentText(), "Sistema");
    EXPECT_EQ(window->percent->value(), 40);
    EXPECT_EQ(window->minimum->value(), 1);
    EXPECT_EQ(window->format->currentData().toString(), ".original");
    EXPECT_EQ(window->pdf_mode->currentData().toString(), "preserve");
    EXPECT_FALSE(window->auto_open->isChecked());
    EXPECT_TRUE(window->preview_action->isChecked());
    EXPECT_EQ(window->ocr_policy, "auto");
    EXPECT_EQ(window->percent_value->text(), "40 %");
    EXPECT_EQ(store->allKeys(), QStringList{"preview_visible"});
    EXPECT_FALSE(window->convert_button->isEnabled());
    EXPECT_EQ(window->convert_button->text(), "&Convertir");
}

// The desktop's own documents folder (as the user's folder names give it),
// or the home folder when it does not exist.
TEST_F(Window, TheDefaultDestinationIsTheDocumentsFolder)
{
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    const fs::path documents = dir / "Documentos";
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.path().string()));
    dir.write("user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + documents.string() + "\"\n");
    EXPECT_EQ(make()->folder->text(), QDir::homePath()) << "no such folder yet";
    fs::create_directory(documents);
    EXPECT_EQ(make()->folder->text().toStdString(), documents.string());
    EXPECT_EQ(make({{"destination", "/otra"}})->folder->text(), "/otra"); // a choice stays
    qputenv("XDG_CONFIG_HOME", config);
    if (config.isEmpty()) qunsetenv("XDG_CONFIG_HOME");
}

TEST_F(Window, StoredPreferencesAreClampedOrFallBack)
{
    struct Case {
        std::map<QString, QVariant> stored;
        int percent, minimum;
        QString theme, format, pdf_mode;
    };
    const Case cases[] = {
        {{{"percent", "abc"}, {"minimum", 0}}, 40, 1, "Sistema", ".original", "preserve"},
        {{{"percent", 95}, {"minimum", 500}, {"theme", "Oscuro"}, {"format", ".pdf"}, {"pdf_mode", "reading"}},
         70, 100, "Oscuro", ".pdf", "reading"},
        {{{"percent", 5}, {"minimum", "7"}, {"theme", "Morado"}, {"format", ".rtf"}, {"pdf_mode", "x"}},
         20, 7, "Sistema", ".original", "preserve"},
        {{{"percent", "4.5"}, {"minimum", "-3"}}, 40, 1, "Sistema", ".original", "preserve"},
    };
    for (const Case& c : cases) {
        const auto window = make(c.stored);
        EXPECT_EQ(window->percent->value(), c.percent);
        EXPECT_EQ(window->minimum->value(), c.minimum);
        EXPECT_EQ(window->theme->currentText(), c.theme);
        EXPECT_EQ(window->format->currentData().toString(), c.format);
        EXPECT_EQ(window->pdf_mode->currentData().toString(), c.pdf_mode);
    }
}

TEST_F(Window, EmptyListLayout)
{
    const auto window = make();
    EXPECT_TRUE(window->preview_toggle->isHidden());
    EXPECT_FALSE(window->preview_action->isEnabled());
    EXPECT_EQ(window->drop_zone->height(), 118);
    EXPECT_TRUE(window->files->isHidden());
    EXPECT_FALSE(window->empty_files->isHidden());
    EXPECT_FALSE(window->drop_hint->isHidden());
    EXPECT_TRUE(window->documents_column->isHidden());
    EXPECT_TRUE(window->preview_panel->isHidden());
    EXPECT_EQ(window->workspace_layout->indexOf(window->documents_panel), 0);
}

// With the preview, the documents have a column of their own, left of the
// settings, where the list takes all the height there is; without it they
// fill the workspace. The list is never held to a few rows.
TEST_F(Window, TheDocumentsColumnHoldsTheListWhileThePreviewShows)
{
    const auto window = make();
    window->set_files(files({"a.txt", "b.txt", "c.txt", "d.txt"}));
    EXPECT_EQ(window->documents_column->layout()->indexOf(window->documents_panel), 0);
    EXPECT_FALSE(window->documents_column->isHidden());
    EXPECT_EQ(window->sidebar_layout->indexOf(window->documents_panel), -1);
    EXPECT_EQ(window->body->indexOf(window->documents_column), 0);
    EXPECT_EQ(window->body->indexOf(window->sidebar_scroll), 1);
    EXPECT_FALSE(window->preview_panel->isHidden());
    EXPECT_EQ(window->drop_zone->height(), 46);
    EXPECT_TRUE(window->drop_hint->isHidden());
    EXPECT_EQ(window->files->maximumHeight(), QWIDGETSIZE_MAX);
    EXPECT_EQ(window->documents_layout->stretch(window->documents_layout->indexOf(window->files)), 1);
    EXPECT_EQ(window->preview_toggle->accessibleName(), "Ocultar vista previa");

    window->preview_action->setChecked(false);
    EXPECT_EQ(window->workspace_layout->indexOf(window->documents_panel), 0);
    EXPECT_TRUE(window->documents_column->isHidden());
    EXPECT_EQ(window->files->maximumHeight(), QWIDGETSIZE_MAX);
    EXPECT_EQ(window->drop_zone->height(), 118);
    EXPECT_EQ(window->preview_toggle->accessibleName(), "Mostrar vista previa");
    EXPECT_EQ(store->value("preview_visible").toBool(), false);
}

TEST_F(Window, PanesStackBelow600Pixels)
{
    const auto window = make();
    window->workspace->resize(599, 400);
    window->adapt_preview();
    EXPECT_EQ(window->splitter->orientation(), Qt::Vertical);
    window->workspace->resize(600, 400);
    window->adapt_preview();
    EXPECT_EQ(window->splitter->orientation(), Qt::Horizontal);
}

TEST_F(Window, AddingDocuments)
{
    const auto window = make();
    const QString a = file("a.txt", 512);
    window->set_files({a, a});
    ASSERT_EQ(window->paths.size(), 1u);
    EXPECT_EQ(window->files->item(0)->text(), "a.txt\nTXT · 0.5 KB");
    EXPECT_EQ(window->files->item(0)->toolTip(), QString::fromStdString(fs::canonical(a.toStdString()).string()));
    EXPECT_EQ(store->value("last_input").toString(), QString::fromStdString(dir.path().string()));

    window->set_files(files({"b.md", "c.docx"}), true);
    window->files->setCurrentRow(1);
    window->set_files({a}, true); // already listed: nothing changes
    EXPECT_EQ(window->files->currentRow(), 1);

    window->set_files(files({"d.txt", "e.txt", "f.txt"}), true);
    EXPECT_EQ(window->paths.size(), 6u);
    EXPECT_EQ(window->files->currentRow(), 3); // the first new document
    EXPECT_EQ(window->convert_button->text(), "&Convertir 6 documentos");
    EXPECT_EQ(window->file_count->text(), "6");
    EXPECT_EQ(window->file_count->accessibleName(), "6 documentos en el lote");
    EXPECT_TRUE(dialogs.warnings.empty());
}

// A mixed set: what can be read joins the list; what cannot is named, each
// with its reason, in one box.
TEST_F(Window, AMixedAdditionKeepsTheGoodDocumentsAndNamesTheOthers)
{
    const QString big = file("grande.txt", 0);
    fs::resize_file(big.toStdString(), 33'554'433);
    const QString missing = QString::fromStdString((dir / "perdido.docx").string());
    const QString wrong = "Selecciona un archivo .docx, .epub, .odt, .fodt, .pdf, .txt o .md.";
    struct Case {
        const char* what;
        QStringList given;
        std::size_t listed;
        QString title, text;
    };
    const Case cases[] = {
        {"three good and a picture", {file("a.docx"), file("b.pdf"), file("c.txt"), file("foto.tif")}, 4,
         "Documento no válido",
         "No se añadió este documento:\n\nfoto.tif: " + wrong + "\n\n3 documentos se añadieron a la lista."},
        {"one good, two refused", {file("d.md"), big, missing}, 2, "Documentos no válidos",
         "No se añadieron estos 2 documentos:\n\ngrande.txt: El archivo supera el límite de 32 MB.\nperdido.docx: "
         "El archivo no existe.\n\n1 documento se añadió a la lista."},
        {"nothing good", {file("x.rtf")}, 1, "Documento no válido", "No se añadió este documento:\n\nx.rtf: " + wrong},
    };
    for (const Case& c : cases) {
        const auto window = make();
        window->set_files({file("ya.txt")});
        dialogs.warnings.clear();
        window->set_files(c.given, true);
        EXPECT_EQ(window->paths.size(), c.listed) << c.what;
        ASSERT_EQ(dialogs.warnings.size(), 1u) << c.what;
        EXPECT_EQ(dialogs.warnings[0].title, c.title) << c.what;
        EXPECT_EQ(dialogs.warnings[0].text, c.text) << c.what;
    }

    // Many refusals: ten are named, the rest counted.
    QStringList many;
    for (int i = 0; i < 13; ++i) many << file("foto" + std::to_string(i) + ".png");
    const auto window = make();
    dialogs.warnings.clear();
    window->set_files(many);
    ASSERT_EQ(dialogs.warnings.size(), 1u);
    EXPECT_TRUE(dialogs.warnings[0].text.startsWith("No se añadieron estos 13 documentos:"));
    EXPECT_TRUE(dialogs.warnings[0].text.endsWith("\n… y 3 más.")) << dialogs.warnings[0].text.toStdString();
    EXPECT_TRUE(window->paths.empty());
}

TEST_F(Window, RemovingKeepsTheRightCurrentRow)
{
    const auto window = make();
    window->set_files(files({"1.txt", "2.txt", "3.txt", "4.txt", "5.txt"}));
    window->files->clearSelection();
    window->files->item(1)->setSelected(true);
    window->files->item(3)->setSelected(true);
    window->remove_files();
    ASSERT_EQ(window->paths.size(), 3u);
    EXPECT_EQ(window->files->currentRow(), 1);
    EXPECT_EQ(window->paths[1].filename(), "3.txt");

    window->files->clearSelection();
    window->files->item(2)->setSelected(true);
    window->remove_files();
    EXPECT_EQ(window->files->currentRow(), 1); // the new last row

    window->files->selectAll();
    window->remove_files();
    EXPECT_TRUE(window->paths.empty());
    EXPECT_EQ(window->files->currentRow(), -1);
    EXPECT_FALSE(window->empty_files->isHidden());
}

TEST_F(Window, ActionsFollowSelectionAndBusyState)
{
    const auto window = make();
    window->set_files(files({"a.txt", "b.pdf"}));
    EXPECT_TRUE(window->remove_button->isEnabled());
    EXPECT_TRUE(window->clear_button->isEnabled());
    EXPECT_TRUE(window->pdf_original->isHidden());
    window->files->setCurrentRow(1);
    EXPECT_FALSE(window->pdf_original->isHidden());
    EXPECT_FALSE(window->pdf_result->isEnabled());

    Worker busy;
    window->worker = &busy;
    window->update_file_actions();
    EXPECT_FALSE(window->remove_button->isEnabled());
    EXPECT_FALSE(window->convert_button->isEnabled());
    window->set_files(files({"c.txt"}), true);
    window->clear_files();
    EXPECT_EQ(window->paths.size(), 2u); // refused silently while busy
    window->worker = nullptr;
}

TEST_F(Window, DeletedDocumentShowsNoSizeAfterRebuild)
{
    const auto window = make();
    const QString gone = file("gone.txt", 100);
    window->set_files({gone, file("b.txt")});
    EXPECT_EQ(window->files->item(0)->text(), "gone.txt\nTXT · 0.1 KB");
    fs::remove(gone.toStdString());
    window->_set_paths(window->paths);
    EXPECT_EQ(window->files->item(0)->text(), "gone.txt\nTXT · No disponible");
}

TEST_F(Window, FormatHints)
{
    const auto window = make();
    const auto choose = [&](const char* data) { window->format->setCurrentIndex(window->format->findData(data)); };
    window->set_files(files({"a.docx"}));
    choose(".docx");
    EXPECT_TRUE(window->format_hint->isHidden());
    EXPECT_TRUE(window->pdf_options->isHidden());

    window->set_files(files({"b.pdf"}), true);
    EXPECT_EQ(window->format_hint->text(), "PDF de entrada · Texto reconstruido.");
    EXPECT_FALSE(window->format_hint->isHidden());
    EXPECT_FALSE(window->pdf_options->isHidden());
    EXPECT_TRUE(window->pdf_mode->isHidden());
    EXPECT_EQ(window->format->toolTip(),
              "Los PDF se convierten en texto de lectura; no conservan su diseño ni sus imágenes.");

    choose(".pdf");
    EXPECT_FALSE(window->pdf_mode->isHidden());
    EXPECT_EQ(window->format_hint->text(), "PDF conserva diseño; Word y texto usan diseño de lectura.");
    window->pdf_mode->setCurrentIndex(window->pdf_mode->findData("reading"));
    EXPECT_EQ(window->format_hint->text(), "PDF de lectura · Texto reconstruido, sin imágenes ni diseño original.");

    choose(".txt");
    EXPECT_EQ(window->format_hint->text(), "Sin negritas ni formato.");
    EXPECT_TRUE(window->pdf_mode->isHidden());
    EXPECT_EQ(window->pdf_mode->currentData().toString(), "reading"); // a hidden choice keeps its value
}

TEST_F(Window, DragAcceptanceLooksAtEveryName)
{
    const auto window = make();
    const auto accepts = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &event);
        return event.isAccepted();
    };
    EXPECT_TRUE(accepts({QUrl::fromLocalFile("/x/a.docx"), QUrl::fromLocalFile("/x/B.PDF")}));
    EXPECT_TRUE(accepts({QUrl::fromLocalFile("/x/NOTAS.MD")}));
    EXPECT_TRUE(accepts({QUrl::fromLocalFile("/x/apuntes.odt"), QUrl::fromLocalFile("/x/plano.fodt")}));
    // A mixed set is taken; its other files are named once dropped.
    EXPECT_TRUE(accepts({QUrl::fromLocalFile("/x/a.docx"), QUrl::fromLocalFile("/x/a.png")}));
    EXPECT_FALSE(accepts({QUrl::fromLocalFile("/x/a.png"), QUrl::fromLocalFile("/x/b.tif")}));
    EXPECT_FALSE(accepts({QUrl("https://example.invalid/a.docx")}));
    EXPECT_FALSE(accepts({}));
    EXPECT_TRUE(accepts({QUrl::fromLocalFile(QString::fromStdString(dir.path().string()))})); // a folder

    const auto drop = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &enter);
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &event);
        QApplication::processEvents(); // the drop's documents come in once it has ended
    };
    drop({QUrl::fromLocalFile(file("dropped.txt"))});
    EXPECT_EQ(window->paths.size(), 1u);

    // A folder brings its documents in name order, not other files, not its
    // subfolders' documents.
    fs::create_directories(dir / "carpeta" / "dentro");
    for (const char* name : {"carpeta/b.md", "carpeta/a.txt", "carpeta/foto.png", "carpeta/dentro/c.txt"})
        file(name);
    drop({QUrl::fromLocalFile(QString::fromStdString((dir / "carpeta").string()))});
    ASSERT_EQ(window->paths.size(), 3u);
    EXPECT_EQ(window->paths[1], dir / "carpeta" / "a.txt");
    EXPECT_EQ(window->paths[2], dir / "carpeta" / "b.md");

    // A document that cannot be read is named, the others of the drop are
    // added; a folder without documents says so.
    fs::create_directory(dir / "otra");
    fs::resize_file(file("otra/grande.txt", 0).toStdString(), 33'554'433);
    file("otra/z.txt");
    drop({QUrl::fromLocalFile(QString::fromStdString((dir / "otra").string())), QUrl::fromLocalFile(file("f.png"))});
    EXPECT_EQ(window->paths.size(), 4u);
    EXPECT_EQ(window->paths[3], dir / "otra" / "z.txt");
    ASSERT_EQ(dialogs.warnings.size(), 1u);
    EXPECT_EQ(dialogs.warnings[0].text, "No se añadieron estos 2 documentos:\n\ngrande.txt: El archivo supera el "
                                        "límite de 32 MB.\nf.png: Selecciona un archivo .docx, .epub, .odt, .fodt, .pdf, "
                                        ".txt o .md.\n\n1 documento se añadió a la lista.");
    fs::create_directory(dir / "nada");
    drop({QUrl::fromLocalFile(QString::fromStdString((dir / "nada").string())), QUrl::fromLocalFile(file("w.txt"))});
    ASSERT_EQ(dialogs.warnings.size(), 2u);
    EXPECT_EQ(dialogs.warnings[1].text, "La carpeta nada no contiene documentos compatibles.");
    EXPECT_EQ(window->paths.size(), 5u) << "the rest of the drop is added";
}

TEST_F(Window, ClosingAsksBeforeCancellingAConversion)
{
    const auto window = make();
    Worker busy;
    window->worker = &busy;
    dialogs.next_answer = false; // "No": the conversion goes on
    EXPECT_FALSE(window->close());
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_EQ(dialogs.questions[0].text, "¿Cancelar la conversión y cerrar Vorlin Reader?");
    EXPECT_TRUE(window->status->text().isEmpty());
    EXPECT_FALSE(window->close_after_job);

    dialogs.next_answer = true; // "Sí": cancelled, and closed once it ends
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->close_after_job);
    EXPECT_EQ(window->status->text(), "Cancelando el trabajo. Espera a que termine antes de cerrar.");
    EXPECT_FALSE(window->close());
    EXPECT_EQ(dialogs.questions.size(), 2u) << "asked once";
    window->job_failed("Conversión cancelada."); // its end shows in the status line, no box
    EXPECT_TRUE(dialogs.warnings.empty());
    window->worker = nullptr;
    window->close_after_job = false;

    // A preview reading alone does not hold the window.
    window->preview->worker = &busy;
    window->percent->setValue(55);
    EXPECT_TRUE(window->close());
    EXPECT_EQ(dialogs.questions.size(), 2u);
    window->preview->worker = nullptr;
    EXPECT_EQ(store->value("percent").toInt(), 55);
    QStringList keys = store->allKeys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"auto_open", "background", "body_splitter", "destination", "format", "geometry",
                                 "minimum", "ocr_policy", "pdf_mode", "percent", "preview_splitter", "preview_visible",
                                 "spacing", "text_size", "theme", "window_state"}));
}

TEST_F(Window, PreferencesAreStoredAsTheyChange)
{
    const auto window = make();
    window->percent->setValue(63);
    window->format->setCurrentIndex(window->format->findData(".html"));
    window->auto_open->setChecked(true);
    // Another reader of the same file sees them a moment later, without any
    // save at exit.
    for (int i = 0; i < 200 && QSettings(store->fileName(), QSettings::IniFormat).value("percent").toInt() != 63; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(5);
    }
    const QSettings other(store->fileName(), QSettings::IniFormat);
    EXPECT_EQ(other.value("percent").toInt(), 63);
    EXPECT_EQ(other.value("format").toString(), ".html");
    EXPECT_TRUE(other.value("auto_open").toBool());
}

TEST_F(Window, SizePositionAndSplittersComeBackWhereTheyFit)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    {
        const auto window = make();
        window->resize(700, 600);
        window->move(screen.topLeft() + QPoint(30, 0));
        window->body->setSizes({240, 330, 370}); // the documents column is hidden without documents
        window->save_window_state();
    }
    const std::map<QString, QVariant> saved = {{"geometry", store->value("geometry")},
                                               {"body_splitter", store->value("body_splitter")}};
    const auto again = make(saved);
    EXPECT_EQ(again->size(), QSize(700, 600));
    EXPECT_EQ(again->body->saveState(), saved.at("body_splitter").toByteArray());

    // A window saved on a larger screen that is gone starts at its first
    // size, on this screen.
    {
        const auto big = make();
        big->setMinimumSize(0, 0);
        big->setGeometry(screen.x() + 2000, screen.y() + 1500, 3000, 2000);
        big->save_window_state();
    }
    const auto moved = make({{"geometry", store->value("geometry")}});
    EXPECT_TRUE(screen.contains(moved->frameGeometry())) << moved->frameGeometry().x() << "," << moved->frameGeometry().y()
                                                          << " " << moved->frameGeometry().width() << "x"
                                                          << moved->frameGeometry().height();
    EXPECT_LE(moved->width(), screen.width());
}

TEST_F(Window, PdfOptionsDialogChangesThePolicy)
{
    const auto window = make();
    window->set_files(files({"a.pdf"}));
    const int revision = window->preview->revision;
    dialogs.on_dialog = [](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Opciones de PDF");
        auto* combo = dialog.findChild<QComboBox*>();
        combo->setCurrentIndex(combo->findData("force"));
        return true;
    };
    std::vector<OcrPolicy> policies;
    window->engine.read_preview = [&](const fs::path&, OcrPolicy ocr, const CancelPredicate&,
                                      const ProgressCallback&, const PagesCallback&) {
        policies.push_back(ocr);
        return std::u32string(U"texto");
    };
    window->choose_pdf_options();
    EXPECT_EQ(window->ocr_policy, "force");
    EXPECT_EQ(window->preview->revision, revision + 1);
    EXPECT_EQ(store->value("ocr_policy").toString(), "force");
    // The document shown is read again, with the new policy.
    for (int i = 0; i < 2000 && (policies.empty() || window->preview->worker); ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    ASSERT_FALSE(policies.empty());
    EXPECT_EQ(policies.back(), OcrPolicy::Force);
    EXPECT_EQ(window->preview->text, "texto");

    dialogs.on_dialog = [](QDialog& dialog) {
        dialog.findChild<QComboBox*>()->setCurrentIndex(2);
        return false;
    };
    window->choose_pdf_options();
    EXPECT_EQ(window->ocr_policy, "force");
}

TEST_F(Window, OpeningDocumentsFoldersAndHelp)
{
    const auto window = make();
    window->set_files(files({"a.pdf"}));
    window->show_document(false, true);
    ASSERT_EQ(dialogs.opened.size(), 1u);
    EXPECT_EQ(dialogs.opened[0].toLocalFile().toStdString(), window->paths[0].string());
    window->show_document(false, false); // no result yet: nothing happens
    EXPECT_EQ(dialogs.opened.size(), 1u);

    window->folder->setText(QString::fromStdString((dir / "nowhere").string()));
    EXPECT_FALSE(window->open_folder->isEnabled()); // no folder: nothing to open
    EXPECT_FALSE(window->destination_action->isEnabled());
    window->show_folder();
    EXPECT_EQ(dialogs.opened.size(), 1u);
    ASSERT_EQ(dialogs.warnings.size(), 1u);
    EXPECT_EQ(dialogs.warnings[0].text, "La carpeta de destino no existe:\n" + window->folder->text());
    window->folder->setText(QString::fromStdString(dir.path().string()));
    EXPECT_EQ(window->folder->toolTip(), window->folder->text());
    EXPECT_TRUE(window->open_folder->isEnabled());
    EXPECT_TRUE(window->destination_action->isEnabled());
    window->show_folder();
    EXPECT_EQ(dialogs.opened.size(), 2u);

    window->show_help();
    ASSERT_EQ(dialogs.informations.size(), 1u);
    EXPECT_EQ(dialogs.informations[0].title, "Formatos y privacidad");
    EXPECT_EQ(dialogs.informations[0].text.split("\n\n"),
              (QStringList{
                  "Añade uno o varios documentos con Ctrl o Mayús, o arrástralos a la ventana. Cada selección se "
                  "añade al lote. Quitar y Vaciar lista no borran archivos.",
                  "Entradas: .docx, .epub, .odt, .fodt y .pdf (32 MB), .txt y .md en UTF-8 (1 MB). PDF: hasta 500 páginas y "
                  "1.000.000 de "
                  "caracteres; hasta 50 páginas reconocidas por OCR. Español e inglés incluidos. Las páginas de "
                  "análisis se limitan a 16 millones de píxeles. No se admiten archivos cifrados. La vista previa "
                  "muestra hasta 6.000 caracteres sin maquetación. Puedes ocultarla desde Vista o desde el botón de "
                  "la cabecera.",
                  "Formato original conserva PDF → PDF, Word → Word y OpenDocument → OpenDocument. El PDF original "
                  "recibe énfasis gráfico "
                  "localizado a 300 ppp; las zonas ambiguas se conservan con un aviso. La comparación de texto no "
                  "representa la maquetación: usa Ver original y Ver resultado. La salida PDF desde Word y la lectura "
                  "simplificada usan páginas A4 sin la maquetación original. HTML simplifica el diseño; TXT no guarda "
                  "negritas. Con varios documentos, se guarda un resultado por archivo en la carpeta de destino, sin "
                  "sobrescribir resultados anteriores.",
                  "Aspecto de lectura (menú Vista o botón Aspecto): espaciado, fondo y tamaño de letra para la vista "
                  "previa y los resultados PDF de lectura y HTML. Word, el PDF conservado y los libros EPUB mantienen "
                  "su diseño: ajusta estos valores en el programa con que los leas.",
                  "Las negritas al inicio de las palabras son una preferencia de comodidad. El espaciado sigue los "
                  "valores de la norma WCAG 2.1 y de estudios de lectura con dislexia; los fondos cálidos (crema, "
                  "melocotón, naranja, amarillo) son los de un estudio con lectores hispanohablantes; el tamaño de "
                  "letra crece un cuarto o la mitad. Elige lo que te resulte cómodo.",
                  "Todo se procesa en este equipo, sin cuentas ni envío de documentos. Los originales se conservan. "
                  "El énfasis es una preferencia de lectura: no es un tratamiento ni garantiza mejoras de comprensión "
                  "o de la dislexia.",
              }));

    dialogs.next_files = files({"x.md"});
    window->choose_files();
    EXPECT_EQ(dialogs.asked_folder, QString::fromStdString(dir.path().string()));
    EXPECT_EQ(window->paths.size(), 2u);
}

// The reading style is remembered, chosen from the "Aspecto de lectura"
// menu and shown in the emphasised pane: a chosen page colour in both
// themes, white leaving the theme's own pane.
TEST_F(Window, TheReadingStyleIsRememberedAndShownInThePreview)
{
    struct Case {
        std::map<QString, QVariant> stored;
        ReadingStyle look;
    };
    const Case cases[] = {
        {{}, {}},
        {{{"spacing", "amplio"}, {"background", "melocoton"}, {"text_size", "muy-grande"}},
         {Spacing::Wide, Background::Peach, TextSize::Larger}},
        {{{"spacing", "doble"}, {"background", "azul"}, {"text_size", 3}}, {}},
        {{{"theme", "Oscuro"}, {"background", "amarillo"}}, {Spacing::Normal, Background::Yellow, TextSize::Normal}},
    };
    for (const Case& c : cases) {
        const auto window = make(c.stored);
        EXPECT_EQ(window->look(), c.look);
        const QString pane = window->after->styleSheet();
        if (c.look.background == Background::White)
            EXPECT_TRUE(pane.isEmpty()) << pane.toStdString();
        else
            EXPECT_TRUE(pane.contains(QString::fromStdString(css_colour(page_colour(c.look.background)))))
                << pane.toStdString();
    }

    const auto window = make({{"theme", "Oscuro"}});
    window->preview->text = "Hola mundo";
    window->render_preview();
    EXPECT_FALSE(window->after->toHtml().contains("letter-spacing"));
    const auto choose = [&](QActionGroup* group, const QString& name) {
        for (QAction* action : group->actions())
            if (action->data().toString() == name) action->trigger();
    };
    choose(window->spacing, "muy-amplio");
    choose(window->background, "naranja");
    choose(window->text_size, "grande");
    EXPECT_EQ(window->look(), (ReadingStyle{Spacing::Wider, Background::Orange, TextSize::Large}));
    EXPECT_TRUE(window->after->styleSheet().contains("#eddd6e"));
    // Letter spacing 0.18 of a 22.5 px text; Qt keeps it as given.
    const QTextCharFormat shown = window->after->document()->begin().begin().fragment().charFormat();
    EXPECT_NEAR(shown.fontLetterSpacing(), 0.18 * 22.5, 0.01);
    EXPECT_NEAR(shown.fontWordSpacing(), 0.24 * 22.5, 0.01);
    EXPECT_EQ(shown.property(QTextFormat::FontPixelSize).toInt(), 23) << "the larger text reaches the pane";
    EXPECT_EQ(window->before->styleSheet(), "") << "the original pane stays as it is";
    EXPECT_EQ(store->value("spacing").toString(), "muy-amplio");
    EXPECT_EQ(store->value("background").toString(), "naranja");
    EXPECT_EQ(store->value("text_size").toString(), "grande");
    choose(window->background, "blanco");
    EXPECT_TRUE(window->after->styleSheet().isEmpty());
}

TEST_F(Window, ThemeFollowsTheChoice)
{
    const auto window = make({{"theme", "Oscuro"}});
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#252931"));
    EXPECT_NE(window->styleSheet().indexOf("chevron-down-dark.svg"), -1);
    window->theme->setCurrentText("Claro");
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#ffffff"));
    EXPECT_NE(window->styleSheet().indexOf("chevron-down-light.svg"), -1);
}

TEST_F(Window, ThePreviewKeepsTheReadersPlace)
{
    const auto window = make();
    window->show();
    QString text;
    for (int i = 0; i < 300; ++i) text += "Párrafo " + QString::number(i) + " con bastantes palabras para leer.\n\n";
    window->engine.read_preview = [&](const fs::path&, OcrPolicy, const CancelPredicate&, const ProgressCallback&,
                                     const PagesCallback&) {
        const QList<uint> points = text.toUcs4();
        return std::u32string(points.begin(), points.end());
    };
    window->set_files(files({"largo.txt"}));
    for (int i = 0; i < 2000 && (window->preview->text.isEmpty() || window->preview->worker); ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    ASSERT_EQ(window->preview->text, text);
    QScrollBar* after = window->after->verticalScrollBar();
    QScrollBar* before = window->before->verticalScrollBar();
    ASSERT_GT(after->maximum(), 1000);
    after->setValue(after->maximum() / 2);
    // The panes go together.
    EXPECT_NEAR(double(before->value()) / before->maximum(), 0.5, 0.01);

    const int original = window->before->document()->revision();
    for (const int percent : {25, 70, 45}) {
        window->percent->setValue(percent);
        EXPECT_NEAR(double(after->value()) / after->maximum(), 0.5, 0.01) << percent;
    }
    window->minimum->setValue(4);
    EXPECT_NEAR(double(after->value()) / after->maximum(), 0.5, 0.01);
    EXPECT_EQ(window->before->document()->revision(), original) << "the original pane is left as it was";

    // Another text starts at its top.
    window->preview->text = "Otro documento.\n\n" + text;
    window->render_preview();
    EXPECT_EQ(after->value(), 0);
}

// A scan's pages come one after another while the reader reads the first:
// the place stays where the reader left it.
TEST_F(Window, PagesReadOneAfterAnotherKeepTheReadersPlace)
{
    const auto window = make();
    window->show();
    QString first;
    for (int i = 0; i < 200; ++i) first += "Línea " + QString::number(i) + " de la primera página.\n";
    const QString both = first + "\n\nSegunda página.";
    std::atomic<int> step{0};
    window->engine.read_preview = [&](const fs::path&, OcrPolicy, const CancelPredicate&, const ProgressCallback&,
                                     const PagesCallback& pages) {
        pages(PdfPages{1, 2, true, first.toStdString()});
        while (step.load() < 1) QThread::msleep(2);
        pages(PdfPages{1, 2, true, first.toStdString()}); // the next page named, no new text
        pages(PdfPages{2, 2, true, both.toStdString()});
        while (step.load() < 2) QThread::msleep(2);
        const QList<uint> points = both.toUcs4();
        return std::u32string(points.begin(), points.end());
    };
    window->set_files(files({"escaneo.pdf"}));
    const auto wait = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
        return done();
    };
    ASSERT_TRUE(wait([&] { return window->preview->text == first; }));
    QScrollBar* before = window->before->verticalScrollBar();
    ASSERT_GT(before->maximum(), 500);
    before->setValue(400);
    step = 1;
    ASSERT_TRUE(wait([&] { return window->preview->text == both; }));
    EXPECT_EQ(before->value(), 400);
    step = 2;
    ASSERT_TRUE(wait([&] { return !window->preview->worker; }));
}

TEST_F(Window, TheKeyboardsRowIsInSight)
{
    const auto window = make();
    window->show();
    window->set_files(files({"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt"}));
    window->files->setFocus();
    for (int i = 0; i < 5; ++i) QTest::keyClick(window->files, Qt::Key_Down);
    ASSERT_EQ(window->files->currentRow(), 5);
    EXPECT_TRUE(window->files->viewport()->rect().contains(window->files->visualItemRect(window->files->currentItem())));
    EXPECT_EQ(window->metadata->accessibleName(), "f.txt");
}

TEST_F(Window, PreviewPanesShowTheTextLiterally)
{
    const auto window = make();
    window->preview->text = "Hola <b> & 'mundo'";
    window->render_preview();
    EXPECT_EQ(window->before->toPlainText(), "Hola <b> & 'mundo'");
    EXPECT_EQ(window->after->toPlainText(), "Hola <b> & 'mundo'");
    window->percent->setValue(70);
    EXPECT_EQ(window->percent_value->text(), "70 %");
}


// A wheel turn over a setting that does not have the focus changes nothing
// and scrolls the panel around it; once the setting has the focus (a click,
// Tab), the wheel is its own.
TEST_F(Window, APassingWheelChangesNoSetting)
{
    const auto window = make();
    window->set_files(files({"a.pdf"}));
    window->setMinimumSize(0, 0);
    window->resize(700, 300); // the settings must scroll
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QScrollBar* panel = window->sidebar_scroll->verticalScrollBar();
    ASSERT_GT(panel->maximum(), 0);

    const auto turn = [](QWidget* control, int notches) {
        const QPointF middle(control->width() / 2.0, control->height() / 2.0);
        QWheelEvent wheel(middle, control->mapToGlobal(middle), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // As from the mouse: only such a turn goes on to the parents (and
        // sendEvent would make it the program's own again).
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        QApplication::instance()->notify(control, &wheel);
    };
    struct Case {
        const char* what;
        QWidget* control;
        std::function<int()> value;
        int notches; // towards a value the control can take
    };
    const Case cases[] = {
        {"percent", window->percent, [&] { return window->percent->value(); }, 1},
        {"minimum", window->minimum, [&] { return window->minimum->value(); }, 1},
        // Before the format: a Word format hides the PDF treatment.
        {"pdf_mode", window->pdf_mode, [&] { return window->pdf_mode->currentIndex(); }, -1},
        {"format", window->format, [&] { return window->format->currentIndex(); }, -1},
        {"theme", window->theme, [&] { return window->theme->currentIndex(); }, -1},
    };
    for (const Case& c : cases) {
        window->files->setFocus();
        const int before = c.value();
        if (c.control != window->theme) window->sidebar_scroll->ensureWidgetVisible(c.control);
        panel->setValue(panel->maximum() / 2);
        const int scrolled = panel->value();
        turn(c.control, c.notches);
        EXPECT_EQ(c.value(), before) << c.what;
        if (c.control != window->theme) {
            EXPECT_NE(panel->value(), scrolled) << c.what << ": the turn scrolls the panel";
        }

        c.control->setFocus();
        ASSERT_TRUE(c.control->hasFocus()) << c.what;
        turn(c.control, c.notches);
        EXPECT_NE(c.value(), before) << c.what << ": focused, the wheel changes it";
    }
}

TEST_F(Window, CountsTakeTheirSingularAndPlural)
{
    struct Case {
        long long n;
        const char* one;
        const char* many;
        QString expected;
    };
    const Case cases[] = {
        {0, "documento", "documentos", "0 documentos"},
        {1, "documento", "documentos", "1 documento"},
        {2, "documento", "documentos", "2 documentos"},
        {1, "documento convertido", "documentos convertidos", "1 documento convertido"},
        {2, "documento convertido", "documentos convertidos", "2 documentos convertidos"},
        {1, "letra", "letras", "1 letra"},
        {21, "letra", "letras", "21 letras"},
        {1, "resultado requiere revisión", "resultados requieren revisión", "1 resultado requiere revisión"},
        {3, "resultado requiere revisión", "resultados requieren revisión", "3 resultados requieren revisión"},
    };
    for (const Case& c : cases) EXPECT_EQ(counted(c.n, c.one, c.many), c.expected);

    // Where the window shows a count.
    const auto window = make();
    for (const auto& [value, unit] : {std::pair{1, "letra"}, std::pair{2, "letras"}, std::pair{100, "letras"}}) {
        window->minimum->setValue(value);
        EXPECT_EQ(window->minimum_unit->text(), unit) << value;
    }
    window->set_files(files({"a.txt"}));
    EXPECT_EQ(window->file_count->accessibleName(), "1 documento en el lote");
    window->set_files(files({"a.txt", "b.txt"}));
    EXPECT_EQ(window->file_count->accessibleName(), "2 documentos en el lote");
    Worker busy;
    window->worker = &busy;
    window->receive_files({file("c.txt")});
    EXPECT_EQ(window->status->text(), "Se añadirá 1 documento a la lista al terminar la conversión.");
    window->receive_files({file("d.txt")});
    EXPECT_EQ(window->status->text(), "Se añadirán 2 documentos a la lista al terminar la conversión.");
    window->worker = nullptr;
}

// Every way to open a file or folder tells the reader when the desktop
// cannot, and offers the file's folder; what has nothing to open is disabled.
TEST_F(Window, AFailingOpenIsToldAndOffersTheFolder)
{
    const auto window = make();
    window->set_files(files({"a.pdf"}));
    const QString pdf = QString::fromStdString(window->paths[0].string());
    const QString holder = QString::fromStdString(window->paths[0].parent_path().string());
    EXPECT_FALSE(window->pdf_result->isEnabled()) << "no result yet";

    struct Case {
        const char* what;
        QStringList unopenable;
        bool take_folder;
        std::size_t opened, offers, warnings;
    };
    const Case cases[] = {
        {"it opens", {}, false, 1, 0, 0},
        {"no application, folder declined", {pdf}, false, 1, 1, 0},
        {"no application, folder taken", {pdf}, true, 2, 1, 0},
        {"neither opens", {pdf, holder}, true, 2, 1, 1},
    };
    for (const Case& c : cases) {
        dialogs.opened.clear();
        dialogs.offers.clear();
        dialogs.warnings.clear();
        dialogs.unopenable = c.unopenable;
        dialogs.next_offer = c.take_folder;
        window->pdf_original->click();
        EXPECT_EQ(dialogs.opened.size(), c.opened) << c.what;
        ASSERT_EQ(dialogs.offers.size(), c.offers) << c.what;
        if (c.offers) {
            EXPECT_EQ(dialogs.offers[0].title, "No se pudo abrir el documento");
            EXPECT_EQ(dialogs.offers[0].text,
                      "Ninguna aplicación de este equipo abrió a.pdf. Puedes abrirlo desde su carpeta:\n" + holder);
        }
        if (c.opened == 2) {
            EXPECT_EQ(dialogs.opened[1].toLocalFile(), holder) << c.what;
        }
        ASSERT_EQ(dialogs.warnings.size(), c.warnings) << c.what;
        if (c.warnings) {
            EXPECT_EQ(dialogs.warnings[0].text, "Ninguna aplicación de este equipo abrió la carpeta:\n" + holder);
        }
    }

    // The destination folder, from the button and the menu.
    window->folder->setText(holder);
    dialogs.warnings.clear();
    dialogs.unopenable = {holder};
    window->open_folder->click();
    window->destination_action->trigger();
    ASSERT_EQ(dialogs.warnings.size(), 2u);
    EXPECT_EQ(dialogs.warnings[1].title, "No se pudo abrir la carpeta");
    EXPECT_TRUE(dialogs.offers.size() <= 1u) << "a folder is not offered its own folder";

    // A document gone from its folder is said to be gone.
    dialogs.warnings.clear();
    fs::remove(window->paths[0]);
    window->show_document(false, true);
    ASSERT_EQ(dialogs.warnings.size(), 1u);
    EXPECT_EQ(dialogs.warnings[0].text, "El archivo ya no está en su carpeta:\n" + pdf);
    EXPECT_FALSE(window->pdf_original->isEnabled());
}

TEST_F(Window, ARememberedGeometryIsFittedIntoTheScreen)
{
    const QRect screen(0, 0, 1280, 720);
    const QSize least(640, 480);
    struct Case {
        const char* what;
        QRect geometry;
        QMargins frame;
        QRect expected;
    };
    const Case cases[] = {
        {"fits as it is", {100, 80, 900, 600}, {}, {100, 80, 900, 600}},
        {"from a 1366 x 768 screen", {0, 30, 1229, 691}, {1, 24, 1, 1}, {1, 28, 1229, 691}},
        {"below the bottom", {50, 300, 800, 600}, {0, 30, 0, 0}, {50, 120, 800, 600}},
        {"left of the screen", {-400, 10, 800, 600}, {}, {0, 10, 800, 600}},
        {"a frame that does not fit", {0, 0, 1280, 720}, {4, 30, 4, 4}, {4, 30, 1272, 686}},
        {"smaller than the least size", {0, 0, 300, 200}, {}, {0, 0, 640, 480}},
    };
    for (const Case& c : cases) EXPECT_EQ(fitted_geometry(c.geometry, c.frame, screen, least), c.expected) << c.what;

    EXPECT_EQ(first_size({0, 0, 1280, 720}), QSize(1120, 648));
    EXPECT_EQ(first_size({0, 0, 1093, 614}), QSize(983, 552)); // 1366 x 768 at 125 %
    EXPECT_EQ(first_size({0, 0, 1920, 1080}), QSize(1120, 820));

    // A size remembered from a larger screen comes back fitted into this one.
    const QRect here = QGuiApplication::primaryScreen()->availableGeometry();
    {
        const auto large = make();
        large->setMinimumSize(0, 0);
        large->setGeometry(here.x() + 40, here.y() + 30, here.width() + 200, here.height() + 100);
        large->save_window_state();
    }
    const auto again = make({{"geometry", store->value("geometry")}});
    EXPECT_TRUE(here.contains(again->geometry())) << again->geometry().x() << "," << again->geometry().y() << " "
                                                  << again->width() << "x" << again->height();
    EXPECT_EQ(again->size(), here.size());
}

} // namespace
} // namespace vorlin::ui
