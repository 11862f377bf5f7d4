#include "ui/main_window.h"

#include "fake_dialogs.h"
#include "support/pdf_fixture.h"
#include "support/processes.h"
#include "support/temp_dir.h"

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
        store = std::make_unique<QSettings>(QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat);
        window = std::make_unique<MainWindow>(store.get());
        window->folder->setText(QString::fromStdString(out.path().string()));
    }
    void TearDown() override
    {
        gate.open();
        EXPECT_TRUE(wait_until([&] { return !window->worker && !window->preview->worker; }));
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
    EXPECT_EQ(window->status->text(), "Leyendo vista previa…");
    window->files->setCurrentRow(1);
    EXPECT_TRUE(window->preview->text.isEmpty());
    gate.open();
    ASSERT_TRUE(idle());
    EXPECT_EQ(window->preview->text, "texto de B");
    EXPECT_EQ(window->before->toPlainText(), "texto de B");
    EXPECT_EQ(reads, 2);
    EXPECT_TRUE(window->status->isHidden());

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
    EXPECT_TRUE(window->status->text().isEmpty());

    window->preview_action->setChecked(true);
    ASSERT_TRUE(idle());
    EXPECT_EQ(window->preview->text, "texto de A");
    EXPECT_EQ(reads, 2);
}

TEST_F(Jobs, AFailedReadingIsReported)
{
    window->set_files({text_file("latin1.txt", "Chamber\xED")});
    ASSERT_TRUE(idle());
    EXPECT_EQ(window->status->text(),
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

    window->folder->setText(QString::fromStdString((out / "no-existe").string()));
    window->start_conversion();
    ASSERT_EQ(dialogs.warnings.size(), 1u);
    EXPECT_EQ(dialogs.warnings[0].title, "Destino no válido");
    EXPECT_EQ(dialogs.warnings[0].text, "Selecciona una carpeta de destino existente.");

    window->folder->setText(destination);
    out.write("ocupado.docx", "x");
    dialogs.next_save = QString::fromStdString((out / "ocupado").string());
    window->start_conversion();
    ASSERT_EQ(dialogs.warnings.size(), 2u);
    EXPECT_EQ(dialogs.warnings[1].title, "Conservar archivos");
    EXPECT_EQ(window->folder->text(), destination);

    dialogs.next_save.clear(); // cancelled dialog
    window->start_conversion();
    EXPECT_EQ(dialogs.warnings.size(), 2u);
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
    ASSERT_EQ(dialogs.opened.size(), 1u);
    EXPECT_EQ(dialogs.opened[0].toLocalFile(), window->folder->text()); // several results: the folder

    window->set_files({text_file("d.txt", "d")});
    ASSERT_TRUE(idle());
    dialogs.next_save = QString::fromStdString((out / "d.docx").string());
    window->start_conversion();
    ASSERT_TRUE(idle());
    ASSERT_EQ(dialogs.opened.size(), 2u);
    EXPECT_EQ(dialogs.opened[1].toLocalFile().toStdString(), (out / "d.docx").string()); // one result: the file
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

} // namespace
} // namespace vorlin::ui
