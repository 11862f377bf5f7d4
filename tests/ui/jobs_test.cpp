#include "ui/main_window.h"

#include "fake_dialogs.h"
#include "support/epub_fixture.h"
#include "support/pdf_fixture.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "archive/zip.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTextBrowser>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vorlin::ui {
namespace {

namespace fs = std::filesystem;

// Runs the event loop until `done` or a time limit; false on time-out.
bool wait_until(const std::function<bool()>& done, int limit_ms = 20'000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit_ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Holds a background task until the test lets it go.
class Gate {
public:
    void wait()
    {
        std::unique_lock lock(mutex_);
        waiting_ = true;
        opened_.wait(lock, [this] { return open_; });
    }
    void open()
    {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    bool waiting()
    {
        const std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    bool waiting_ = false;
};

class Jobs : public testing::Test {
protected:
    void SetUp() override
    {
        // This test's own temporary folder: what its PDF workers leave there
        // is its own, whatever other suites run at the same time.
        saved_tmpdir = qgetenv("TMPDIR");
        qputenv("TMPDIR", QByteArray::fromStdString(tmp.path().string()));
        store = std::make_unique<QSettings>(QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat);
        window = std::make_unique<MainWindow>(store.get());
        window->folder->setText(QString::fromStdString(out.path().string()));
    }
    void TearDown() override
    {
        gate.open();
        EXPECT_TRUE(wait_until([&] { return !window->worker && !window->preview->worker; }));
        window.reset();
        if (saved_tmpdir.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", saved_tmpdir);
    }

    QString text_file(const std::string& name, const std::string& text)
    {
        return QString::fromStdString(dir.write(name, text).string());
    }
    bool idle()
    {
        return wait_until([&] { return !window->worker && !window->preview->worker; });
    }
    std::size_t published()
    {
        return static_cast<std::size_t>(std::count_if(fs::directory_iterator(out.path()), fs::directory_iterator(),
                                                      [](const auto& e) { return e.path().extension() == ".docx"; }));
    }

    vorlin::test::TempDir tmp;
    QByteArray saved_tmpdir;
    vorlin::test::TempDir dir;
    vorlin::test::TempDir out;
    std::unique_ptr<QSettings> store;
    std::unique_ptr<MainWindow> window;
    test::FakeDialogs dialogs;
    Gate gate;
    std::atomic<int> reads = 0;
};

TEST_F(Jobs, OnlyTheLatestSelectionIsShown)
{
    const QString a = text_file("a.txt", "texto de A");
    const QString b = text_file("b.txt", "texto de B");
    const auto real = window->engine.read_preview;
    window->engine.read_preview = [&, real](const fs::path& path, OcrPolicy ocr, const CancelPredicate& cancel,
                                            const ProgressCallback& p) {
        ++reads;
        if (path.filename() == "a.txt") gate.wait();
        return real(path, ocr, cancel, p);
    };
    window->set_files({a, b});
    ASSERT_TRUE(wait_until([&] { return gate.waiting(); }));
    EXPECT_EQ(window->preview_status->text(), "Leyendo vista previa…");
    window->files->setCurrentRow(1);
    EXPECT_TRUE(window->preview->text.isEmpty());
    gate.open();
    ASSERT_TRUE(idle());
    EXPECT_EQ(window->preview->text, "texto de B");
    EXPECT_EQ(window->before->toPlainText(), "texto de B");
    EXPECT_EQ(reads, 2);
    EXPECT_TRUE(window->preview_status->isHidden());

    // Moving the slider renders again without reading.
    window->percent->setValue(70);
    EXPECT_EQ(window->percent_value->text(), "70 %");
    EXPECT_TRUE(window->after->toHtml().contains("font-weight:700"));
    EXPECT_EQ(reads, 2);
    window->files->setCurrentRow(1);
    EXPECT_EQ(reads, 2);
}

TEST_F(Jobs, HidingThePreviewDropsTheReading)
{
    const QString a = text_file("a.txt", "texto de A");
    const auto real = window->engine.read_preview;
    window->engine.read_preview = [&, real](const fs::path& path, OcrPolicy ocr, const CancelPredicate& cancel,
                                            const ProgressCallback& p) {
        ++reads;
        if (reads == 1) gate.wait();
        return real(path, ocr, cancel, p);
    };
    window->set_files({a});
    ASSERT_TRUE(wait_until([&] { return gate.waiting(); }));
    window->preview_action->setChecked(false);
    gate.open();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(window->preview->text.isEmpty());
    EXPECT_TRUE(window->preview_status->text().isEmpty());

    window->preview_action->setChecked(true);
    ASSERT_TRUE(idle());
    EXPECT_EQ(window->preview->text, "texto de A");
    EXPECT_EQ(reads, 2);
}

TEST_F(Jobs, AFailedReadingIsReported)
{
    window->set_files({text_file("latin1.txt", "Chamber\xED")});
    ASSERT_TRUE(idle());
    EXPECT_EQ(window->preview_status->text(),
              "No se pudo mostrar la vista previa: Guarda el documento de texto con codificación UTF-8.");
    EXPECT_TRUE(window->before->toPlainText().isEmpty());
}

TEST_F(Jobs, OneDocumentThroughTheSaveDialog)
{
    window->set_files({text_file("informe.txt", "La información")});
    ASSERT_TRUE(idle());
    dialogs.next_save = QString::fromStdString((out / "elegido.TXT").string());
    window->start_conversion();
    EXPECT_EQ(dialogs.proposed_save, QString::fromStdString((out / "informe_vorlin.docx").string()));
    EXPECT_EQ(dialogs.save_filter, "Documento (*.docx)");
    ASSERT_TRUE(idle());
    ASSERT_EQ(dialogs.summaries.size(), 1u);
    EXPECT_EQ(dialogs.summaries[0].text, "Proceso terminado: 1 convertido(s), 0 error(es).");
    EXPECT_EQ(dialogs.summaries[0].details,
              "elegido.docx: Convertido · 2 palabras con énfasis.\n" +
                  QString::fromStdString((out / "elegido.docx").string()));
    EXPECT_TRUE(fs::exists(out / "elegido.docx"));
    EXPECT_EQ(window->progress->value(), 100);
    EXPECT_EQ(store->value("format").toString(), ".original"); // preferences stored at the start
    EXPECT_EQ(window->last_results.size(), 1u);
}

TEST_F(Jobs, RefusedStarts)
{
    window->set_files({text_file("informe.txt", "hola")});
    ASSERT_TRUE(idle());
    const QString destination = window->folder->text();

    // A folder that is not there: made only when the reader says so; a file
    // or no name at all is never asked about.
    const QString missing = QString::fromStdString((out / "no-existe" / "aún").string());
    const QString a_file = QString::fromStdString(out.write("archivo", "x").string());
    struct Case {
        QString folder;
        bool answer;
        std::size_t questions;
    };
    for (const Case& c : {Case{missing, false, 1}, Case{a_file, true, 0}, Case{"", true, 0}}) {
        dialogs.warnings.clear();
        dialogs.questions.clear();
        dialogs.next_answer = c.answer;
        window->folder->setText(c.folder);
        window->start_conversion();
        EXPECT_EQ(dialogs.questions.size(), c.questions) << c.folder.toStdString();
        ASSERT_EQ(dialogs.warnings.size(), 1u) << c.folder.toStdString();
        EXPECT_EQ(dialogs.warnings[0].title, "Destino no válido");
        EXPECT_EQ(dialogs.warnings[0].text, "Selecciona una carpeta de destino existente.");
        EXPECT_FALSE(window->worker);
    }
    EXPECT_FALSE(fs::exists(missing.toStdString()));
    out.write("archivo", "");
    fs::remove(out / "archivo");

    window->folder->setText(missing);
    dialogs.next_answer = true;
    dialogs.next_save.clear(); // the folder is made, then the save dialog is cancelled
    window->start_conversion();
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_EQ(dialogs.questions[0].text, "La carpeta de destino no existe:\n" + missing + "\n¿Quieres crearla?");
    EXPECT_TRUE(fs::is_directory(missing.toStdString()));
    EXPECT_EQ(dialogs.proposed_save.toStdString(), (fs::path(missing.toStdString()) / "informe_vorlin.docx").string());
    dialogs.warnings.clear();

    window->folder->setText(destination);
    out.write("ocupado.docx", "x");
    dialogs.next_save = QString::fromStdString((out / "ocupado").string());
    window->start_conversion();
    ASSERT_EQ(dialogs.warnings.size(), 1u);
    EXPECT_EQ(dialogs.warnings[0].title, "Conservar archivos");
    EXPECT_EQ(window->folder->text(), destination);

    dialogs.next_save.clear(); // cancelled dialog
    window->start_conversion();
    EXPECT_EQ(dialogs.warnings.size(), 1u);
    EXPECT_FALSE(window->worker);
}

TEST_F(Jobs, CancellingOneDocumentReportsTheFailure)
{
    window->set_files({text_file("informe.txt", "hola")});
    ASSERT_TRUE(idle());
    const auto real = window->engine.convert;
    window->engine.convert = [&, real](const fs::path& s, const fs::path& t, const Options& o,
                                       const CancelPredicate& cancel, const ProgressCallback& p, const PdfSettings& pdf) {
        gate.wait();
        return real(s, t, o, cancel, p, pdf);
    };
    dialogs.next_save = QString::fromStdString((out / "r.docx").string());
    window->start_conversion();
    ASSERT_TRUE(wait_until([&] { return gate.waiting(); }));
    EXPECT_FALSE(window->files->isEnabled());
    EXPECT_FALSE(window->convert_button->isEnabled());
    window->cancel_button->click();
    EXPECT_FALSE(window->cancel_button->isEnabled());
    EXPECT_EQ(window->status->text(), "Cancelando… Se conservarán los archivos ya terminados.");
    window->start_conversion(); // a second start does nothing while busy
    gate.open();
    ASSERT_TRUE(idle());
    ASSERT_EQ(dialogs.warnings.size(), 1u);
    EXPECT_EQ(dialogs.warnings[0].title, "No se pudo completar");
    EXPECT_EQ(dialogs.warnings[0].text, CANCELLED_MESSAGE);
    EXPECT_TRUE(dialogs.summaries.empty());
    EXPECT_FALSE(fs::exists(out / "r.docx"));
    EXPECT_TRUE(window->files->isEnabled());
    EXPECT_TRUE(window->cancel_button->isHidden());
}

TEST_F(Jobs, CancellingABatchKeepsFinishedResults)
{
    QStringList five;
    for (int i = 0; i < 5; ++i) five << text_file("t" + std::to_string(i) + ".txt", "hola mundo");
    window->set_files(five);
    ASSERT_TRUE(idle());
    window->format->setCurrentIndex(window->format->findData(".docx"));
    const auto real = window->engine.convert_batch;
    window->engine.convert_batch = [&, real](const std::vector<fs::path>& sources, const fs::path& folder,
                                             std::string_view extension, const Options& o,
                                             const CancelPredicate& cancel, const ProgressCallback& p,
                                             const PdfSettings& pdf) {
        // Hold the batch once two results are out, until the user cancels.
        const CancelPredicate held = [&, cancel] {
            if (published() >= 2) {
                gate.wait();
                return cancel();
            }
            return cancel();
        };
        return real(sources, folder, extension, o, held, p, pdf);
    };
    window->start_conversion();
    ASSERT_TRUE(wait_until([&] { return gate.waiting(); }));
    const int shown = window->progress->value();
    window->cancel_button->click();
    gate.open();
    ASSERT_TRUE(idle());
    ASSERT_EQ(dialogs.summaries.size(), 1u);
    EXPECT_EQ(dialogs.summaries[0].text, "Cancelado: 2 convertido(s), 0 error(es).");
    EXPECT_EQ(window->status->text(), "Cancelado: 2 convertido(s), 0 error(es).");
    EXPECT_NE(window->progress->value(), 100);
    EXPECT_GE(window->progress->value(), shown);
    EXPECT_EQ(published(), 2u);
}

TEST_F(Jobs, SummaryOfFailuresAndWarningsAndOpeningResults)
{
    window->set_files({text_file("a.txt", "a"), text_file("b.txt", "b"), text_file("c.txt", "c")});
    ASSERT_TRUE(idle());
    window->auto_open->setChecked(true);
    window->engine.convert_batch = [&](const std::vector<fs::path>& sources, const fs::path& folder, std::string_view,
                                       const Options&, const CancelPredicate&, const ProgressCallback&,
                                       const PdfSettings&) {
        BatchResult result;
        result.completed.push_back({sources[0], folder / "a_vorlin.docx", 3, {}, ResultState::Ok});
        result.completed.push_back({sources[1], folder / "b_vorlin.pdf", 5, {"PDF con OCR."}, ResultState::Warnings});
        result.errors.emplace_back(sources[2], "El archivo supera el límite de 32 MB.");
        return result;
    };
    window->start_conversion();
    ASSERT_TRUE(idle());
    ASSERT_EQ(dialogs.summaries.size(), 1u);
    EXPECT_EQ(dialogs.summaries[0].text,
              "Proceso terminado: 2 convertido(s), 1 error(es). 1 resultado(s) requieren revisión.");
    EXPECT_EQ(dialogs.summaries[0].informative,
              "Los originales se conservan. Los resultados están en la carpeta de destino.");
    EXPECT_EQ(dialogs.summaries[0].details.split("\n\n"),
              (QStringList{"a_vorlin.docx: Convertido · 3 palabras con énfasis.\n" +
                               QString::fromStdString((out / "a_vorlin.docx").string()),
                           "b_vorlin.pdf: Convertido con avisos · 5 palabras con énfasis.\n" +
                               QString::fromStdString((out / "b_vorlin.pdf").string()),
                           "PDF con OCR.", "c.txt: El archivo supera el límite de 32 MB."}));
    EXPECT_TRUE(dialogs.summaries[0].results);
    ASSERT_EQ(dialogs.opened.size(), 1u);
    EXPECT_EQ(dialogs.opened[0].toLocalFile(), window->folder->text()); // several results: the folder

    window->set_files({text_file("d.txt", "d")});
    ASSERT_TRUE(idle());
    dialogs.next_save = QString::fromStdString((out / "d.docx").string());
    window->start_conversion();
    ASSERT_TRUE(idle());
    ASSERT_EQ(dialogs.opened.size(), 2u);
    EXPECT_EQ(dialogs.opened[1].toLocalFile().toStdString(), (out / "d.docx").string()); // one result: the file

    // The summary's own buttons, without opening at the end.
    window->auto_open->setChecked(false);
    struct Case {
        SummaryChoice choice;
        std::string name;
        std::optional<fs::path> opened;
    };
    for (const Case& c : {Case{SummaryChoice::Open, "e.docx", out / "e.docx"},
                          Case{SummaryChoice::ShowFolder, "f.docx", out.path()},
                          Case{SummaryChoice::Close, "g.docx", std::nullopt}}) {
        dialogs.opened.clear();
        dialogs.next_choice = c.choice;
        dialogs.next_save = QString::fromStdString((out / c.name).string());
        window->start_conversion();
        ASSERT_TRUE(idle());
        ASSERT_EQ(dialogs.opened.size(), c.opened ? 1u : 0u) << c.name;
        if (c.opened) {
            EXPECT_EQ(fs::path(dialogs.opened[0].toLocalFile().toStdString()), *c.opened) << c.name;
        }
    }
}

TEST_F(Jobs, TheLastSummaryStaysWhileThePreviewIsReadAgain)
{
    window->set_files({text_file("a.txt", "texto de A")});
    ASSERT_TRUE(idle());
    const auto real = window->engine.read_preview;
    window->engine.read_preview = [&, real](const fs::path& path, OcrPolicy ocr, const CancelPredicate& cancel,
                                            const ProgressCallback& p) {
        gate.wait();
        return real(path, ocr, cancel, p);
    };
    window->preview->reread(); // the next reading waits at the gate
    dialogs.next_save = QString::fromStdString((out / "a.docx").string());
    window->start_conversion();
    ASSERT_TRUE(wait_until([&] { return gate.waiting(); }));
    EXPECT_EQ(window->status->text(), "Proceso terminado: 1 convertido(s), 0 error(es).");
    EXPECT_EQ(window->preview_status->text(), "Leyendo vista previa…");
    gate.open();
    ASSERT_TRUE(idle());
    EXPECT_EQ(window->status->text(), "Proceso terminado: 1 convertido(s), 0 error(es).");
    EXPECT_TRUE(window->preview_status->text().isEmpty());
}

TEST_F(Jobs, EscapeCancelsTheRunningJobOnly)
{
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->set_files({text_file("a.txt", "hola"), text_file("b.txt", "hola")});
    ASSERT_TRUE(idle());
    QTest::keyClick(window.get(), Qt::Key_Escape); // nothing runs: nothing happens
    EXPECT_TRUE(window->status->text().isEmpty());

    window->engine.convert_batch = [&](const std::vector<fs::path>&, const fs::path&, std::string_view,
                                       const Options&, const CancelPredicate& cancel, const ProgressCallback&,
                                       const PdfSettings&) {
        gate.wait();
        BatchResult result;
        result.cancelled = cancel();
        return result;
    };
    window->start_conversion();
    ASSERT_TRUE(wait_until([&] { return gate.waiting(); }));
    QTest::keyClick(window.get(), Qt::Key_Escape); // the button's click comes a moment later
    EXPECT_TRUE(wait_until([&] { return window->status->text() == "Cancelando… Se conservarán los archivos ya terminados."; }, 2000))
        << window->status->text().toStdString();
    gate.open();
    ASSERT_TRUE(idle());
    ASSERT_EQ(dialogs.summaries.size(), 1u);
    EXPECT_EQ(dialogs.summaries[0].text, "Cancelado: 0 convertido(s), 0 error(es).");
    EXPECT_FALSE(dialogs.summaries[0].results);
}

TEST_F(Jobs, DocumentsHandedOverDuringAJobJoinTheListAfterIt)
{
    window->set_files({text_file("a.txt", "hola"), text_file("b.txt", "hola")});
    ASSERT_TRUE(idle());
    window->engine.convert_batch = [&](const std::vector<fs::path>&, const fs::path&, std::string_view,
                                       const Options&, const CancelPredicate&, const ProgressCallback&,
                                       const PdfSettings&) {
        gate.wait();
        return BatchResult{};
    };
    window->start_conversion();
    ASSERT_TRUE(wait_until([&] { return gate.waiting(); }));
    window->receive_files({text_file("c.txt", "hola"), text_file("d.md", "hola")});
    EXPECT_EQ(window->paths.size(), 2u);
    EXPECT_EQ(window->status->text(), "Se añadirán 2 documento(s) a la lista al terminar la conversión.");
    gate.open();
    ASSERT_TRUE(idle());
    ASSERT_EQ(window->paths.size(), 4u);
    EXPECT_EQ(window->paths[3], dir / "d.md");
    window->receive_files({text_file("e.txt", "hola")}); // idle: at once
    EXPECT_EQ(window->paths.size(), 5u);
}


constexpr const char* HOLA = "BT /F1 24 Tf 10 40 Td (Hola mundo) Tj ET";

TEST_F(Jobs, APdfIsPreviewedByAWorkerWithThePolicyOfItsStart)
{
    std::optional<OcrPolicy> policy;
    const auto real = window->engine.read_preview;
    window->engine.read_preview = [&, real](const fs::path& path, OcrPolicy ocr, const CancelPredicate& cancel,
                                            const ProgressCallback& p) {
        policy = ocr;
        gate.wait();
        return real(path, ocr, cancel, p);
    };
    window->ocr_policy = "off";
    window->set_files({QString::fromStdString(dir.write("a.pdf", vorlin::test::page_pdf(HOLA)).string())});
    ASSERT_TRUE(wait_until([&] { return gate.waiting(); }));
    window->ocr_policy = "force"; // changed after the start: not seen by this reading
    gate.open();
    ASSERT_TRUE(idle());
    EXPECT_EQ(policy, OcrPolicy::Off);
    EXPECT_EQ(window->preview->text, "Hola mundo");
}

TEST_F(Jobs, APdfPreviewAndConversionRunOneAfterTheOther)
{
    const QString pdf = QString::fromStdString(dir.write("a.pdf", vorlin::test::page_pdf(HOLA)).string());
    window->set_files({pdf});
    dialogs.next_save = QString::fromStdString((out / "a_vorlin.pdf").string());
    window->start_conversion();
    ASSERT_TRUE(idle());
    EXPECT_EQ(window->preview->text, "Hola mundo");
    EXPECT_TRUE(fs::exists(out / "a_vorlin.pdf"));
    EXPECT_EQ(vorlin::test::child_processes(), 0);
}

TEST_F(Jobs, CancellingAPdfConversionLeavesNoProcessAndNoFolder)
{
    vorlin::test::FixturePdf spec;
    for (int i = 0; i < 60; ++i) spec.pages.push_back({.media_box = {0, 0, 595, 842}, .content = HOLA});
    window->set_files({QString::fromStdString(dir.write("largo.pdf", vorlin::test::make_pdf(spec)).string())});
    ASSERT_TRUE(idle());
    dialogs.next_save = QString::fromStdString((out / "largo_vorlin.pdf").string());
    window->start_conversion();
    ASSERT_TRUE(wait_until([&] { return window->progress->value() > 0; }));
    window->cancel_button->click();
    ASSERT_TRUE(idle());
    EXPECT_EQ(dialogs.warnings.size(), 1u);
    EXPECT_FALSE(fs::exists(out / "largo_vorlin.pdf"));
    EXPECT_EQ(vorlin::test::child_processes(), 0);
    for (const auto& entry : fs::directory_iterator(out.path())) ADD_FAILURE() << "left behind: " << entry.path();
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
        EXPECT_NE(entry.path().filename().string().rfind("vorlin-pdf-job-", 0), 0u) << entry.path();
}

// "Quitar énfasis": a book made here goes back to its source, named apart;
// anything else is refused in the summary.
TEST_F(Jobs, TakingTheEmphasisOutOfBooks)
{
    vorlin::test::write_raw_zip(dir / "libro.epub", vorlin::test::book({}));
    const Result emphasised = convert(dir / "libro.epub", dir / "libro_vorlin.epub");
    ASSERT_EQ(emphasised.words, 2);
    window->set_files({QString::fromStdString((dir / "libro_vorlin.epub").string()), text_file("a.txt", "hola")});
    ASSERT_TRUE(idle());
    window->format->setCurrentIndex(window->format->findData(".sin-enfasis"));
    EXPECT_EQ(window->format_hint->text(), "Devuelve los libros EPUB convertidos a su estado original.");
    window->start_conversion();
    ASSERT_TRUE(idle());
    ASSERT_EQ(dialogs.summaries.size(), 1u);
    EXPECT_EQ(dialogs.summaries[0].text, "Proceso terminado: 1 convertido(s), 1 error(es).");
    const fs::path restored = out / "libro_vorlin_sin_enfasis.epub";
    ASSERT_TRUE(fs::exists(restored));
    const ZipReader original(dir / "libro.epub"), back(restored);
    for (const ZipEntry& entry : original.entries())
        EXPECT_EQ(back.read(*back.find(entry.name)), original.read(entry)) << entry.name;
}

} // namespace
} // namespace vorlin::ui
