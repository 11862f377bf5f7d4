#include "ui/main_window.h"

#include "fake_dialogs.h"
#include "window_probe.h"
#include "ui/pdf_page_count.h"
#include "support/epub_fixture.h"
#include "support/pdf_fixture.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "archive/zip.h"

#include <QAction>
#include <QActionGroup>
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
    // The condition is tested before the clock, so one that already holds returns true without
    // running a single event.
    while (!done()) {
        if (timer.elapsed() > limit_ms) return false;
        // Calls queued to this thread are delivered only while events are processed, so sleeping
        // alone could never see a job end.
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
        // Set under the lock that the wait then releases, so a test that sees waiting() true knows
        // the task has got as far as the wait itself.
        waiting_ = true;
        opened_.wait(lock, [this] { return open_; });
    }
    void open()
    {
        {
            // The flag changes under the mutex so that a task between testing it and falling
            // asleep cannot miss the notification. Nothing sets it back: after one open(), later
            // calls of wait() pass straight through.
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    bool waiting()
    {
        const std::lock_guard lock(mutex_);
        // Stays true once the gate is open: it says that a task has arrived, not that one is
        // blocked now.
        return waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    bool waiting_ = false;
};

// Holds each call of a background task at its number until the test lets
// it pass.
class Turnstile {
public:
    void pass(int number)
    {
        std::unique_lock lock(mutex_);
        // Published before blocking, so the test can learn which call is being held.
        at_ = number;
        changed_.notify_all();
        // A number passes once released_ is above it. After release(0), released_ is 1: call 0
        // goes on, and call 1 waits because 1 > 1 is false.
        changed_.wait(lock, [&] { return released_ > number; });
    }
    bool at(int number)
    {
        const std::lock_guard lock(mutex_);
        // Remains true after that call has passed, until the next one brings its own number.
        return at_ == number;
    }
    void release(int through)
    {
        {
            const std::lock_guard lock(mutex_);
            // The maximum keeps a late release of a lower number from closing the way again for
            // numbers already let through.
            released_ = std::max(released_, through + 1);
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Below any number in use, so at(0) is false until the first call really arrives.
    int at_ = -1;
    int released_ = 0;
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
        window = std::make_unique<WindowProbe>(store.get());
        window->folder->setText(QString::fromStdString(out.path().string()));
    }
    void TearDown() override
    {
        gate.open();
        turnstile.release(1'000);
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
        // Both workers have to be gone. With no job begun this returns true at once, so a test
        // starts its job first and waits afterwards.
        return wait_until([&] { return !window->worker && !window->preview->worker; });
    }
    std::size_t published()
    {
        // Looks at the folder afresh on each call and touches no widget, which is why the batch
        // test may call it from inside a job. Files with another extension do not count.
        return static_cast<std::size_t>(std::count_if(fs::directory_iterator(out.path()), fs::directory_iterator(),
                                                      [](const auto& e) { return e.path().extension() == ".docx"; }));
    }

    vorlin::test::TempDir tmp;
    QByteArray saved_tmpdir;
    vorlin::test::TempDir dir;
    vorlin::test::TempDir out;
    std::unique_ptr<QSettings> store;
    std::unique_ptr<WindowProbe> window;
    test::FakeDialogs dialogs;
    Gate gate;
    Turnstile turnstile;
    // Raised on a worker's thread and read on the test's, hence atomic.
    std::atomic<int> reads = 0;
};

// The first file's reading is held while the second is selected. Whatever becomes of the first
// reading once the gate opens, its text must not reach the preview.
TEST_F(Jobs, OnlyTheLatestSelectionIsShown)
{
    const QString a = text_file("a.txt", "texto de A");
    const QString b = text_file("b.txt", "texto de B");
    // The engine's function is copied out before it is replaced; calling through the member from
    // inside the replacement would call the replacement again.
    const auto real = window->engine.read_preview;
    window->engine.read_preview = [&, real](const fs::path& path, OcrPolicy ocr, const CancelPredicate& cancel,
                                            const ProgressCallback& p, const PagesCallback& pages) {
        ++reads;
        // Only a.txt is held, so the reading of b.txt cannot be delayed by the gate.
        if (path.filename() == "a.txt") gate.wait();
        return real(path, ocr, cancel, p, pages);
    };
    window->set_files({a, b});
    ASSERT_TRUE(wait_until([&] { return gate.waiting(); }));
    EXPECT_EQ(window->preview_status->text(), "Leyendo vista previa…");
    window->files->setCurrentRow(1);
    // Checked before the gate opens: neither text has been read yet, so the pane must not be
    // showing one.
    EXPECT_TRUE(window->preview->text.isEmpty());
    gate.open();
    ASSERT_TRUE(idle());
    EXPECT_EQ(window->preview->text, "texto de B");
    EXPECT_EQ(window->before->toPlainText(), "texto de B");
    // One reading for each file: the second selection neither repeats the first reading nor is
    // read twice.
    EXPECT_EQ(reads, 2);
    EXPECT_TRUE(window->preview_status->isHidden());

    // Moving the slider renders again without reading.
    window->percent->setValue(70);
    EXPECT_EQ(window->percent_value->text(), "70 %");
    // Bold appears in the rich text as font-weight 700, so finding it shows that the pane was
    // rendered with emphasis.
    EXPECT_TRUE(window->after->toHtml().contains("font-weight:700"));
    EXPECT_EQ(reads, 2);
    // This row is already the current one, so choosing it again must not start a reading.
    window->files->setCurrentRow(1);
    EXPECT_EQ(reads, 2);
}

// Hiding the preview while a reading is held must discard that reading's text, and showing it
// again must start a new one.
TEST_F(Jobs, HidingThePreviewDropsTheReading)
{
    const QString a = text_file("a.txt", "texto de A");
    const auto real = window->engine.read_preview;
    window->engine.read_preview = [&, real](const fs::path& path, OcrPolicy ocr, const CancelPredicate& cancel,
                                            const ProgressCallback& p, const PagesCallback& pages) {
        ++reads;
        // Just the first reading is held; the one begun when the preview returns goes straight
        // through.
        if (reads == 1) gate.wait();
        return real(path, ocr, cancel, p, pages);
    };
    window->set_files({a});
    ASSERT_TRUE(wait_until([&] { return gate.waiting(); }));
    window->preview_action->setChecked(false);
    gate.open();
    ASSERT_TRUE(idle());
    // The held reading has ended by now, so an empty text means its result was dropped and not
    // merely late.
    EXPECT_TRUE(window->preview->text.isEmpty());
    EXPECT_TRUE(window->preview_status->text().isEmpty());

    window->preview_action->setChecked(true);
    ASSERT_TRUE(idle());
    EXPECT_EQ(window->preview->text, "texto de A");
    // Nothing was kept from the dropped reading, so the text above had to come from a second one.
    EXPECT_EQ(reads, 2);
}

TEST_F(Jobs, AFailedReadingIsReported)
{
    // In UTF-8 the byte ED begins a sequence of three bytes. Here the text ends right after it, so
    // the file is not valid UTF-8 and the reading fails.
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
    // No wait is needed before these checks: the fake dialog answers inside start_conversion(),
    // before the job is waited for.
    EXPECT_EQ(dialogs.proposed_save, QString::fromStdString((out / "informe_vorlin.docx").string()));
    EXPECT_EQ(dialogs.save_filter, "Documento (*.docx)");
    ASSERT_TRUE(idle());
    ASSERT_EQ(dialogs.summaries.size(), 1u);
    EXPECT_EQ(dialogs.summaries[0].text, "Proceso terminado: 1 documento convertido.");
    EXPECT_EQ(dialogs.summaries[0].informative,
              "Los originales se conservan. El resultado está en la carpeta de destino.");
    // The typed ending .TXT gives way to the format's own, so elegido.TXT is written as
    // elegido.docx. Both words of the text count as emphasised.
    EXPECT_EQ(dialogs.summaries[0].details,
              "elegido.docx: Convertido · 2 palabras con énfasis.\n" +
                  QString::fromStdString((out / "elegido.docx").string()));
    EXPECT_TRUE(fs::exists(out / "elegido.docx"));
    EXPECT_EQ(window->progress->value(), 100);
    EXPECT_EQ(store->value("format").toString(), ".original"); // preferences stored at the start
    EXPECT_EQ(window->last_results.size(), 1u);
}

// Goes through the ways a start can end before any job exists: an unusable folder, a folder made
// on request, a result name already taken and a cancelled save dialog.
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
    // Only the missing folder is asked about, and the answer is no. The other two would be told
    // yes, so their count of 0 shows that the question was never put. All three end in the same
    // warning.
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
        // Looked at straight after the start, without waiting, so a job that had begun would still
        // be seen.
        EXPECT_FALSE(window->worker);
    }
    EXPECT_FALSE(fs::exists(missing.toStdString()));
    out.write("archivo", "");
    fs::remove(out / "archivo");

    window->folder->setText(missing);
    dialogs.next_answer = true;
    dialogs.next_save.clear(); // the folder is made, then the save dialog is cancelled
    window->start_conversion();
    // The loop's last case asked nothing and left the list empty, so this one entry belongs to the
    // start just made.
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_EQ(dialogs.questions[0].text, "La carpeta de destino no existe:\n" + missing + "\n¿Quieres crearla?");
    // The path is two levels deep and neither existed, so the parent had to be made as well.
    EXPECT_TRUE(fs::is_directory(missing.toStdString()));
    EXPECT_EQ(dialogs.proposed_save.toStdString(), (fs::path(missing.toStdString()) / "informe_vorlin.docx").string());
    dialogs.warnings.clear();

    window->folder->setText(destination);
    out.write("ocupado.docx", "x");
    // The name has no extension. The format's .docx is added before looking for an existing file,
    // so it collides with ocupado.docx.
    dialogs.next_save = QString::fromStdString((out / "ocupado").string());
    window->start_conversion();
    ASSERT_EQ(dialogs.warnings.size(), 1u);
    EXPECT_EQ(dialogs.warnings[0].title, "Conservar archivos");
    EXPECT_EQ(window->folder->text(), destination);

    dialogs.next_save.clear(); // cancelled dialog
    window->start_conversion();
    // Still the one warning from the occupied name: cancelling the save dialog is not reported as
    // a problem.
    EXPECT_EQ(dialogs.warnings.size(), 1u);
    EXPECT_FALSE(window->worker);
}

// Cancelling is only a request. While the job is held the window stays busy and says it is
// cancelling; the controls come back when the job has really ended.
TEST_F(Jobs, CancellingOneDocumentReportsTheFailure)
{
    window->set_files({text_file("informe.txt", "hola")});
    ASSERT_TRUE(idle());
    const auto real = window->engine.convert;
    window->engine.convert = [&, real](const fs::path& s, const fs::path& t, const Options& o,
                                       const CancelPredicate& cancel, const ProgressCallback& p, const ConversionSettings& pdf) {
        // Held before the real conversion begins, so by the time it runs the cancel button has
        // been pressed and its predicate can report that.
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
    // A single document that was cancelled is reported by a warning, with the engine's message
    // after the file name, and gets no summary.
    ASSERT_EQ(dialogs.warnings.size(), 1u);
    EXPECT_EQ(dialogs.warnings[0].title, "No se pudo completar");
    EXPECT_EQ(dialogs.warnings[0].text, QString("No se convirtió informe.txt. ") + CANCELLED_MESSAGE);
    EXPECT_TRUE(dialogs.summaries.empty());
    EXPECT_FALSE(fs::exists(out / "r.docx"));
    EXPECT_TRUE(window->files->isEnabled());
    EXPECT_TRUE(window->cancel_button->isHidden());
}

// Five documents are converted and the user cancels after two. Those two stay on disk, and the
// summary accounts for all five.
TEST_F(Jobs, CancellingABatchKeepsFinishedResults)
{
    QStringList five;
    for (int i = 0; i < 5; ++i) five << text_file("t" + std::to_string(i) + ".txt", "hola mundo");
    window->set_files(five);
    ASSERT_TRUE(idle());
    // The entry is found by its data and not by its label, so wording can change without breaking
    // the test.
    window->format->setCurrentIndex(window->format->findData(".docx"));
    const auto real = window->engine.convert_batch;
    window->engine.convert_batch = [&, real](const std::vector<fs::path>& sources, const fs::path& folder,
                                             std::string_view extension, const Options& o,
                                             const CancelPredicate& cancel, const ProgressCallback& p,
                                             const ConversionSettings& pdf) {
        // Hold the batch once two results are out, until the user cancels.
        const CancelPredicate held = [&, cancel] {
            // The real batch consults this predicate as it goes. With fewer than two results it
            // only passes the question on; from the second result it stops here, so t0 and t1 are
            // out and t2 is not.
            if (published() >= 2) {
                gate.wait();
                // Asked after the wait, so that it sees the click made while the batch was held.
                return cancel();
            }
            return cancel();
        };
        return real(sources, folder, extension, o, held, p, pdf);
    };
    window->start_conversion();
    ASSERT_TRUE(wait_until([&] { return gate.waiting(); }));
    // The bar's value while the batch is held. After cancelling it may neither fall below this nor
    // jump to 100, which would look like a finished batch.
    const int shown = window->progress->value();
    window->cancel_button->click();
    gate.open();
    ASSERT_TRUE(idle());
    ASSERT_EQ(dialogs.summaries.size(), 1u);
    EXPECT_EQ(dialogs.summaries[0].text, "Cancelado: 2 documentos convertidos, 3 sin convertir.");
    EXPECT_EQ(window->status->text(), "Cancelado: 2 documentos convertidos, 3 sin convertir.");
    // The documents the cancellation left are named.
    EXPECT_EQ(dialogs.summaries[0].informative.split("\n\n").last(),
              "Sin convertir por la cancelación: t2.txt, t3.txt, t4.txt.");
    EXPECT_NE(window->progress->value(), 100);
    EXPECT_GE(window->progress->value(), shown);
    EXPECT_EQ(published(), 2u);
}

// Three invented outcomes, a success, a result with warnings and an error, are gathered into one
// summary. The rest of the test follows which file or folder is opened afterwards.
TEST_F(Jobs, SummaryOfFailuresAndWarningsAndOpeningResults)
{
    window->set_files({text_file("a.txt", "a"), text_file("b.txt", "b"), text_file("c.txt", "c")});
    ASSERT_TRUE(idle());
    window->auto_open->setChecked(true);
    // The window hands the batch over one document at a time.
    window->engine.convert_batch = [&](const std::vector<fs::path>& sources, const fs::path& folder, std::string_view,
                                       const Options&, const CancelPredicate&, const ProgressCallback&,
                                       const ConversionSettings&) {
        BatchResult result;
        // Each call brings a single source, so the outcome is picked by its name. No file is
        // written: the results only name paths, and the fake dialogs merely record what would be
        // opened.
        const fs::path& source = sources.at(0);
        if (source.filename() == "a.txt")
            result.completed.push_back({source, folder / "a_vorlin.docx", 3, {}, ResultState::Ok});
        else if (source.filename() == "b.txt")
            result.completed.push_back({source, folder / "b_vorlin.pdf", 5, {"PDF con OCR."}, ResultState::Warnings});
        else
            result.errors.emplace_back(source, "El archivo supera el límite de 32 MB.");
        return result;
    };
    window->start_conversion();
    ASSERT_TRUE(idle());
    ASSERT_EQ(dialogs.summaries.size(), 1u);
    EXPECT_EQ(dialogs.summaries[0].text,
              "Proceso terminado: 2 documentos convertidos, 1 no convertido. 1 resultado requiere revisión.");
    EXPECT_EQ(dialogs.summaries[0].informative,
              "Los originales se conservan. Los resultados están en la carpeta de destino.\n\n"
              "No convertido: c.txt. El archivo supera el límite de 32 MB.");
    // Splitting at blank lines gives four entries for three documents, because the warning of
    // b.txt stands apart from its result line.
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
    // A lone document goes through engine.convert, which is not replaced here, so d.docx is really
    // written.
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
        // Empty when the choice should open nothing.
        std::optional<fs::path> opened;
    };
    // d.txt is still the only document in the list and is converted three times. Each case needs a
    // new name, since a start that would overwrite an existing result is refused.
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
    // This first reading ends before the function is replaced, so the gate can only catch a later
    // one.
    window->set_files({text_file("a.txt", "texto de A")});
    ASSERT_TRUE(idle());
    const auto real = window->engine.read_preview;
    window->engine.read_preview = [&, real](const fs::path& path, OcrPolicy ocr, const CancelPredicate& cancel,
                                            const ProgressCallback& p, const PagesCallback& pages) {
        gate.wait();
        return real(path, ocr, cancel, p, pages);
    };
    window->preview->reread(); // the next reading waits at the gate
    dialogs.next_save = QString::fromStdString((out / "a.docx").string());
    window->start_conversion();
    // By the time the reading arrives here the conversion is over, so both lines can be checked
    // together: status keeps the summary while preview_status speaks of the reading.
    ASSERT_TRUE(wait_until([&] { return gate.waiting(); }));
    EXPECT_EQ(window->status->text(), "Proceso terminado: 1 documento convertido.");
    EXPECT_EQ(window->preview_status->text(), "Leyendo vista previa…");
    gate.open();
    ASSERT_TRUE(idle());
    // Checked again once the reading has ended, because its end must clear its own line and leave
    // the summary alone.
    EXPECT_EQ(window->status->text(), "Proceso terminado: 1 documento convertido.");
    EXPECT_TRUE(window->preview_status->text().isEmpty());
}

TEST_F(Jobs, EscapeCancelsTheRunningJobOnly)
{
    // Key presses reach shortcuts only in an active window, so this test has to show its window
    // and wait for it to be activated.
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->set_files({text_file("a.txt", "hola"), text_file("b.txt", "hola")});
    ASSERT_TRUE(idle());
    QTest::keyClick(window.get(), Qt::Key_Escape); // nothing runs: nothing happens
    EXPECT_TRUE(window->status->text().isEmpty());

    window->engine.convert_batch = [&](const std::vector<fs::path>&, const fs::path&, std::string_view,
                                       const Options&, const CancelPredicate& cancel, const ProgressCallback&,
                                       const ConversionSettings&) {
        gate.wait();
        BatchResult result;
        // Asked after the gate, so the result says cancelled only if Escape really reached the
        // job.
        result.cancelled = cancel();
        return result;
    };
    window->start_conversion();
    ASSERT_TRUE(wait_until([&] { return gate.waiting(); }));
    QTest::keyClick(window.get(), Qt::Key_Escape); // the button's click comes a moment later
    // The click is delivered through the event loop, so the text is waited for, up to two seconds,
    // before the gate opens.
    EXPECT_TRUE(wait_until([&] { return window->status->text() == "Cancelando… Se conservarán los archivos ya terminados."; }, 2000))
        << window->status->text().toStdString();
    gate.open();
    ASSERT_TRUE(idle());
    ASSERT_EQ(dialogs.summaries.size(), 1u);
    // The replacement returns neither results nor errors. The count of two comes from the window's
    // own list, including b.txt, whose turn never came.
    EXPECT_EQ(dialogs.summaries[0].text, "Cancelado: 0 documentos convertidos, 2 sin convertir.");
    // Nothing was written: the summary names what was not converted and
    // points to no folder.
    EXPECT_EQ(dialogs.summaries[0].informative,
              "Los originales se conservan.\n\nSin convertir por la cancelación: a.txt, b.txt.");
    EXPECT_FALSE(dialogs.summaries[0].results);
}

// Files that arrive during a conversion are set aside and announced, then join the list when it
// ends. With no job they are added within the call.
TEST_F(Jobs, DocumentsHandedOverDuringAJobJoinTheListAfterIt)
{
    window->set_files({text_file("a.txt", "hola"), text_file("b.txt", "hola")});
    ASSERT_TRUE(idle());
    window->engine.convert_batch = [&](const std::vector<fs::path>&, const fs::path&, std::string_view,
                                       const Options&, const CancelPredicate&, const ProgressCallback&,
                                       const ConversionSettings&) {
        gate.wait();
        return BatchResult{};
    };
    window->start_conversion();
    ASSERT_TRUE(wait_until([&] { return gate.waiting(); }));
    window->receive_files({text_file("c.txt", "hola"), text_file("d.md", "hola")});
    // The list must stay as it was while the job works from it; the two new documents appear only
    // in the status line.
    EXPECT_EQ(window->paths.size(), 2u);
    EXPECT_EQ(window->status->text(), "Se añadirán 2 documentos a la lista al terminar la conversión.");
    gate.open();
    ASSERT_TRUE(idle());
    ASSERT_EQ(window->paths.size(), 4u);
    // The last of four entries, which shows that the new documents were appended in the order they
    // came.
    EXPECT_EQ(window->paths[3], dir / "d.md");
    window->receive_files({text_file("e.txt", "hola")}); // idle: at once
    EXPECT_EQ(window->paths.size(), 5u);
}


// Content of a PDF page: selects font F1 at 24 points, moves to (10, 40) and shows the text.
constexpr const char* HOLA = "BT /F1 24 Tf 10 40 Td (Hola mundo) Tj ET";

TEST_F(Jobs, APdfIsPreviewedByAWorkerWithThePolicyOfItsStart)
{
    // Left empty until the replacement runs, so a reading that never happened could not pass for
    // one with the right policy.
    std::optional<OcrPolicy> policy;
    const auto real = window->engine.read_preview;
    window->engine.read_preview = [&, real](const fs::path& path, OcrPolicy ocr, const CancelPredicate& cancel,
                                            const ProgressCallback& p, const PagesCallback& pages) {
        // Written on the worker's thread before it blocks, and read by the test only after idle().
        policy = ocr;
        gate.wait();
        return real(path, ocr, cancel, p, pages);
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

// There is no wait between setting the file and starting the conversion, so the start may find the
// preview still being read. Both have to finish with their full result.
TEST_F(Jobs, APdfPreviewAndConversionRunOneAfterTheOther)
{
    const QString pdf = QString::fromStdString(dir.write("a.pdf", vorlin::test::page_pdf(HOLA)).string());
    window->set_files({pdf});
    dialogs.next_save = QString::fromStdString((out / "a_vorlin.pdf").string());
    window->start_conversion();
    ASSERT_TRUE(idle());
    EXPECT_EQ(window->preview->text, "Hola mundo");
    EXPECT_TRUE(fs::exists(out / "a_vorlin.pdf"));
    // Both jobs are over, so no child process may remain, running or unreaped.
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
    for (const auto& entry : fs::directory_iterator(tmp.path())) // this test's own (TMPDIR, see SetUp)
        EXPECT_NE(entry.path().filename().string().rfind("vorlin-pdf-job-", 0), 0u) << entry.path();
}

// "Quitar el énfasis de libros y documentos": an action of its own, not a
// save format, on the books and OpenDocument texts among the selected
// documents; one made here goes back to its source, named apart.
TEST_F(Jobs, TakingTheEmphasisOutOfBooks)
{
    EXPECT_EQ(window->format->findData(".sin-enfasis"), -1);
    EXPECT_EQ(window->restore_action->shortcut().toString(), "Ctrl+Shift+E");
    vorlin::test::write_raw_zip(dir / "libro.epub", vorlin::test::book({}));
    // The action needs a document that already carries emphasis, so one is made first with a
    // direct conversion outside the window.
    const Result emphasised = convert(dir / "libro.epub", dir / "libro_vorlin.epub");
    ASSERT_EQ(emphasised.words, 2);
    window->set_files({QString::fromStdString((dir / "libro_vorlin.epub").string()), text_file("a.txt", "hola")});
    ASSERT_TRUE(idle());
    EXPECT_TRUE(window->restore_action->isEnabled()); // the book is selected
    // The action follows the selection and not the list: it is off with only the text selected,
    // and on again once the book is selected too.
    window->files->setCurrentRow(1);
    EXPECT_FALSE(window->restore_action->isEnabled()) << "no book selected";
    window->files->selectAll();
    ASSERT_TRUE(idle());
    const fs::path restored = out / "libro_vorlin_sin_enfasis.epub";
    dialogs.next_save = QString::fromStdString(restored.string());
    window->restore_action->trigger();
    EXPECT_EQ(dialogs.proposed_save.toStdString(), restored.string());
    ASSERT_TRUE(idle());
    ASSERT_EQ(dialogs.summaries.size(), 1u);
    // Both rows were selected but only the book counts; the text is neither converted nor reported
    // as a failure.
    EXPECT_EQ(dialogs.summaries[0].text, "Proceso terminado: 1 documento convertido.");
    ASSERT_TRUE(fs::exists(restored));
    // Compared entry by entry on their unpacked contents, so a different compression of the
    // archive would not matter.
    const ZipReader original(dir / "libro.epub"), back(restored);
    for (const ZipEntry& entry : original.entries())
        EXPECT_EQ(back.read(*back.find(entry.name)), original.read(entry)) << entry.name;

    // An OpenDocument text in its own format.
    const std::string ns = "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"";
    vorlin::test::write_raw_zip(
        dir / "apuntes.odt",
        {{"mimetype", "application/vnd.oasis.opendocument.text"},
         {"META-INF/manifest.xml", "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\"/>"},
         {"content.xml", "<office:document-content " + ns + "><office:body><office:text><text:p>Hola mundo</text:p>"
                         "</office:text></office:body></office:document-content>", true},
         {"styles.xml", "<office:document-styles " + ns + "/>", true}});
    ASSERT_EQ(convert(dir / "apuntes.odt", dir / "apuntes_vorlin.odt").words, 2);
    window->set_files({QString::fromStdString((dir / "apuntes_vorlin.odt").string())});
    ASSERT_TRUE(idle());
    EXPECT_TRUE(window->restore_action->isEnabled());
    const fs::path document = out / "apuntes_vorlin_sin_enfasis.odt";
    dialogs.next_save = QString::fromStdString(document.string());
    window->restore_action->trigger();
    EXPECT_EQ(dialogs.proposed_save.toStdString(), document.string());
    ASSERT_TRUE(idle());
    // Stricter than the comparison of the book: the whole file must match byte for byte, archive
    // structure included.
    EXPECT_EQ(vorlin::test::read_file(document), vorlin::test::read_file(dir / "apuntes.odt"));
}


// Closing during a conversion asks whether to cancel it and close; when the
// conversion ends while the question is open, the question is withdrawn and
// the summary shows instead; the window stays.
TEST_F(Jobs, AQuestionThatOutlivesItsConversionIsWithdrawn)
{
    window->set_files({text_file("a.txt", "hola"), text_file("b.txt", "hola")});
    ASSERT_TRUE(idle());
    window->engine.convert_batch = [&](const std::vector<fs::path>&, const fs::path&, std::string_view,
                                       const Options&, const CancelPredicate&, const ProgressCallback&,
                                       const ConversionSettings&) {
        gate.wait();
        return BatchResult{};
    };
    window->start_conversion();
    ASSERT_TRUE(wait_until([&] { return gate.waiting(); }));
    // Runs inside question(), which close() has called. The job ends while the question is open,
    // so the window withdraws it, withdrawn goes from 0 to 1, and question() returns false
    // although next_answer is true.
    dialogs.while_asking = [&] {
        gate.open();
        EXPECT_TRUE(wait_until([&] { return !window->worker; }));
    };
    // The window refuses to close because the withdrawn question counts as a no.
    EXPECT_FALSE(window->close());
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_EQ(dialogs.questions[0].title, "Cerrar Vorlin Reader");
    EXPECT_EQ(dialogs.questions[0].text, "¿Cancelar la conversión y cerrar Vorlin Reader?");
    EXPECT_EQ(dialogs.withdrawn, 1);
    EXPECT_EQ(dialogs.summaries.size(), 1u);
    // Had this stayed set, the end of a job could still close a window that the user was told
    // would stay.
    EXPECT_FALSE(window->close_after_job);
    EXPECT_EQ(window->status->text(), "Proceso terminado: 0 documentos convertidos.");

    // Nothing runs now: closing asks nothing.
    dialogs.while_asking = nullptr;
    EXPECT_TRUE(window->close());
    EXPECT_EQ(dialogs.questions.size(), 1u);
}

// A batch's bar moves by each document's weight (a PDF's pages, one for
// anything else), and the status line names the document at work.
TEST_F(Jobs, ProgressFollowsTheWeightOfEachDocumentAndNamesIt)
{
    vorlin::test::FixturePdf three;
    for (int i = 0; i < 3; ++i) three.pages.push_back({.content = HOLA});
    const QString a = QString::fromStdString(dir.write("informe.pdf", vorlin::test::make_pdf(three)).string());
    const QString b = text_file("notas.txt", "hola");
    const QString c = QString::fromStdString(dir.write("hoja.pdf", vorlin::test::page_pdf(HOLA)).string());
    window->set_files({a, b, c});
    ASSERT_TRUE(idle());
    std::vector<int> shown;
    // Connected after the preview is idle, so only the conversion's values are recorded. The
    // signal comes on changes alone, so a repeated value leaves no entry.
    QObject::connect(window->progress, &QProgressBar::valueChanged, window.get(),
                     [&](int value) { shown.push_back(value); });
    const std::vector<QString> names{"informe.pdf", "notas.txt", "hoja.pdf"};
    window->engine.convert_batch = [&](const std::vector<fs::path>& sources, const fs::path&, std::string_view,
                                       const Options&, const CancelPredicate&, const ProgressCallback& progress,
                                       const ConversionSettings&) {
        const QString name = QString::fromStdString(sources.at(0).filename().string());
        const auto at = std::find(names.begin(), names.end(), name);
        // The document's number is its place in names. The call stops before reporting progress,
        // which lets the test read the status line of a document that has only begun.
        turnstile.pass(static_cast<int>(at - names.begin()));
        // The weights add up to 5. For the first document 50 per cent is 1.5 of 5, or 30, and its
        // end is 3 of 5, or 60. The others add half a unit at a time: 70 and 80, then 90 and 100.
        progress(50);
        progress(100);
        return BatchResult{};
    };
    window->start_conversion();
    for (int i = 0; i < 3; ++i) {
        const QString expected = "Convirtiendo " + QString::number(i + 1) + " de 3: " + names[std::size_t(i)];
        EXPECT_TRUE(wait_until([&] { return turnstile.at(i) && window->status->text() == expected; }, 5000))
            << window->status->text().toStdString();
        // Lets only document i go on; the next one stops at its own number until the loop has
        // checked its line.
        turnstile.release(i);
    }
    ASSERT_TRUE(idle());
    // Weights 3, 1, 1: the PDF of three pages takes three fifths of the bar.
    EXPECT_EQ(shown, (std::vector<int>{0, 30, 60, 70, 80, 90, 100}));
    EXPECT_EQ(window->progress_value->text(), "100 %");
}

// A document whose reading failed is marked in the list, left out of the
// button's count and of the conversion, and named in its summary.
TEST_F(Jobs, DocumentsKnownNotToConvertAreMarkedAndLeftOut)
{
    const QString reason = "Guarda el documento de texto con codificación UTF-8.";
    window->set_files({text_file("mal1.txt", "Chamber\xED"), text_file("mal2.txt", "caf\xE9")});
    ASSERT_TRUE(idle());
    // A document is known to fail only once it has been read, so the second row has to be selected
    // before it can be marked.
    window->files->setCurrentRow(1);
    ASSERT_TRUE(idle());
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(window->files->item(row)->text(), "mal" + QString::number(row + 1) + ".txt\nNo se puede convertir");
        EXPECT_TRUE(window->files->item(row)->toolTip().endsWith("\n" + reason)) << row;
    }
    EXPECT_TRUE(window->preview_status->property("problem").toBool());
    EXPECT_FALSE(window->convert_button->isEnabled()) << "all known to fail";
    EXPECT_EQ(window->convert_button->text(), "&Convertir");

    // The second argument adds to the list instead of replacing it, so the two failing documents
    // stay in.
    window->set_files({text_file("bien.txt", "hola")}, true);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(window->convert_button->isEnabled());
    // Three documents are listed but one can be converted, and for a single one the button shows
    // no number.
    EXPECT_EQ(window->convert_button->text(), "&Convertir");
    window->set_files({text_file("otro.txt", "hola")}, true);
    ASSERT_TRUE(idle());
    EXPECT_EQ(window->convert_button->text(), "&Convertir 2 documentos");
    EXPECT_FALSE(window->preview_status->property("problem").toBool());

    // Shown again without being read again.
    const int before = reads;
    const auto real = window->engine.read_preview;
    window->engine.read_preview = [&, real](const fs::path& path, OcrPolicy ocr, const CancelPredicate& cancel,
                                            const ProgressCallback& p, const PagesCallback& pages) {
        ++reads;
        return real(path, ocr, cancel, p, pages);
    };
    window->files->setCurrentRow(0);
    ASSERT_TRUE(idle());
    // The message comes from the failure already remembered for the file, with no second attempt
    // to read it.
    EXPECT_EQ(reads, before);
    EXPECT_EQ(window->preview_status->text(), "No se pudo mostrar la vista previa: " + reason);

    window->start_conversion();
    ASSERT_TRUE(idle());
    ASSERT_EQ(dialogs.summaries.size(), 1u);
    // The four documents are all accounted for: two were converted and two were left out
    // beforehand with the reason known from their readings.
    EXPECT_EQ(dialogs.summaries[0].text, "Proceso terminado: 2 documentos convertidos, 2 no convertidos.");
    EXPECT_EQ(dialogs.summaries[0].informative.split("\n\n"),
              (QStringList{"Los originales se conservan. Los resultados están en la carpeta de destino.",
                           "No convertido: mal1.txt. " + reason, "No convertido: mal2.txt. " + reason}));
    EXPECT_EQ(published(), 2u);
}

// The reading style chosen goes with every conversion.
TEST_F(Jobs, TheReadingStyleGoesWithTheConversion)
{
    window->set_files({text_file("a.txt", "hola")});
    ASSERT_TRUE(idle());
    // Actions are recognised by their data, since their labels are text for the user.
    for (QAction* action : window->background->actions())
        if (action->data().toString() == "crema") action->trigger();
    for (QAction* action : window->spacing->actions())
        if (action->data().toString() == "amplio") action->trigger();
    // An empty optional after the job would mean that the conversion was never called.
    std::optional<ReadingStyle> passed;
    const auto real = window->engine.convert;
    window->engine.convert = [&, real](const fs::path& s, const fs::path& t, const Options& o,
                                       const CancelPredicate& cancel, const ProgressCallback& p,
                                       const ConversionSettings& settings) {
        passed = settings.look;
        return real(s, t, o, cancel, p, settings);
    };
    window->format->setCurrentIndex(window->format->findData(".html"));
    dialogs.next_save = QString::fromStdString((out / "a.html").string());
    window->start_conversion();
    ASSERT_TRUE(idle());
    // The text size was not touched, so it must arrive with its normal value beside the two that
    // were chosen.
    EXPECT_EQ(passed, (ReadingStyle{Spacing::Wide, Background::Cream, TextSize::Normal}));
    // The colour in the written file shows that the style reached the output and was not just
    // handed to the engine.
    EXPECT_NE(vorlin::test::read_file(out / "a.html").find("background:#fafac8"), std::string::npos);
}

// While a PDF is read, the preview's line says which page its worker is
// at, and whether its text is being recognised; the pages read are shown
// while the rest are, and give way to the whole preview or to its failure.
TEST_F(Jobs, APdfsReadingSaysWhichPageAndShowsThePagesRead)
{
    const QString pdf = QString::fromStdString(dir.write("escaneo.pdf", vorlin::test::page_pdf(HOLA)).string());
    struct Case {
        const char* what;
        // When empty, the replacement never calls the pages callback, so the line can name no
        // page.
        std::optional<PdfPages> told;
        QString line;
        QString shown; // in the "before" pane while the rest is read
        bool fails;
    };
    // The first number of PdfPages counts the pages already read, so the line shows one more: 1 of
    // 3 read gives page 2 of 3. It stops at the total: 4 of 4 read still gives page 4. The flag
    // chooses between the reading and the OCR wording.
    const Case cases[] = {
        {"nothing told yet", std::nullopt, "Leyendo el PDF…", "", false},
        {"the first page at work", PdfPages{0, 3, false, ""}, "Leyendo el PDF: página 1 de 3…", "", false},
        {"one page read", PdfPages{1, 3, false, "Página uno"}, "Leyendo el PDF: página 2 de 3…", "Página uno", false},
        {"a scan", PdfPages{2, 4, true, "Uno\n\nDos"}, "Reconociendo texto (OCR): página 3 de 4…", "Uno\n\nDos",
         false},
        {"the last page read", PdfPages{4, 4, true, "Todo"}, "Reconociendo texto (OCR): página 4 de 4…", "Todo",
         false},
        {"a reading that then fails", PdfPages{1, 2, true, "Uno"}, "Reconociendo texto (OCR): página 2 de 2…", "Uno",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A Gate stays open once opened, so each case needs its own. The job refers to it, and the
        // idle() below ends that job before the gate goes out of scope.
        Gate held;
        window->engine.read_preview = [&](const fs::path&, OcrPolicy, const CancelPredicate&,
                                          const ProgressCallback& progress, const PagesCallback& pages) {
            progress(31);
            if (c.told) pages(*c.told);
            held.wait();
            if (c.fails) throw ConversionError("El documento supera el límite de 50 páginas con OCR. Divídelo en partes.");
            return std::u32string(U"Hola mundo");
        };
        window->set_files({pdf});
        // The line and the bar are waited for together, since the progress and the pages reach the
        // window through separate callbacks.
        EXPECT_TRUE(wait_until(
            [&] { return window->preview_status->text() == c.line && window->preview_progress->value() == 31; }, 5000))
            << window->preview_status->text().toStdString();
        EXPECT_EQ(window->before->toPlainText(), c.shown);
        EXPECT_FALSE(window->preview_progress->isHidden());
        held.open();
        ASSERT_TRUE(idle());
        EXPECT_TRUE(window->preview_progress->isHidden());
        // The pages shown so far must disappear on failure, so that a partial text is not taken
        // for the whole document.
        if (c.fails) {
            EXPECT_EQ(window->before->toPlainText(), "");
            EXPECT_TRUE(window->preview_status->property("problem").toBool());
        } else {
            EXPECT_EQ(window->before->toPlainText(), "Hola mundo");
            EXPECT_TRUE(window->preview_status->isHidden());
        }
        // Each case uses the same path. Emptying the list and the remembered failures keeps one
        // case's result out of the next.
        window->set_files({});
        window->unreadable.clear();
    }
}

// A PDF whose text cannot be read may still be kept as a PDF with its
// design (with nothing emphasised); it is known to fail only where it is
// read as text.
TEST_F(Jobs, APdfWhoseTextCannotBeReadFailsOnlyWhereItIsReadAsText)
{
    // Fails for whatever file it is given. Only the PDF, selected as the first row, is read here,
    // so notas.txt is never found to fail.
    window->engine.read_preview = [](const fs::path&, OcrPolicy, const CancelPredicate&,
                                     const ProgressCallback&, const PagesCallback&) -> std::u32string {
        throw ConversionError("No se pudo reconocer texto en el PDF. Revisa la calidad de la imagen o activa OCR.");
    };
    window->set_files({QString::fromStdString(dir.write("escaneo.pdf", vorlin::test::page_pdf(HOLA)).string()),
                       text_file("notas.txt", "hola")});
    ASSERT_TRUE(idle());
    struct Case {
        const char* format;
        const char* pdf_mode;
        bool marked;
    };
    // The PDF is unmarked only when it stays a PDF and its design is preserved. Another output
    // format or the reading mode needs its text, so either one marks it.
    for (const Case& c : {Case{".original", "preserve", false}, Case{".pdf", "preserve", false},
                          Case{".original", "reading", true}, Case{".docx", "preserve", true},
                          Case{".txt", "reading", true}}) {
        // Nothing is read again in this loop: changing the two lists alone has to renew the mark
        // and the button from the failure already known.
        window->format->setCurrentIndex(window->format->findData(c.format));
        window->pdf_mode->setCurrentIndex(window->pdf_mode->findData(c.pdf_mode));
        EXPECT_EQ(window->files->item(0)->text().endsWith("No se puede convertir"), c.marked) << c.format << c.pdf_mode;
        // With the PDF marked only notas.txt is left, so the button loses its number; unmarked,
        // both documents count.
        EXPECT_EQ(window->convert_button->text(), c.marked ? "&Convertir" : "&Convertir 2 documentos")
            << c.format << c.pdf_mode;
    }
    EXPECT_TRUE(window->preview_status->property("problem").toBool()) << "its preview still cannot be shown";
}

// pdf_page_count works on the bytes alone and gives 0 when it finds no usable count.
TEST(PdfPageCount, FromThePlainBytes)
{
    using vorlin::test::raw_pdf;
    using vorlin::test::raw_stream;
    vorlin::test::FixturePdf three;
    for (int i = 0; i < 3; ++i) three.pages.push_back({.content = HOLA});
    struct Case {
        const char* what;
        std::string bytes;
        int pages;
    };
    // In the tree of two levels the root's 5 already includes its children's 2 and 3, so nodes
    // with a parent must not be added. Where a second root follows, its 4 replaces the earlier 7.
    // Page objects inside an object stream are not looked into, and a count of 99999999999, too
    // large for a 32-bit int, is rejected and not cut down.
    const Case cases[] = {
        {"three pages of text", vorlin::test::make_pdf(three), 3},
        {"a scan", vorlin::test::grey_image_pdf(4, 4, [](int, int) { return 0; }, 200, 100), 1},
        {"a tree of two levels",
         raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 5 >>",
                  "<< /Type /Pages /Parent 2 0 R /Kids [] /Count 2 >>",
                  "<< /Type/Pages/Parent 2 0 R/Kids[]/Count 3>>"}),
         5},
        {"a later revision's root counts",
         raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 7 >>"}) +
             "\n3 0 obj\n<< /Type /Pages /Kids [] /Count 4 >>\nendobj\n",
         4},
        {"a tree kept in an object stream", raw_pdf({"<< /Type /Catalog >>", raw_stream("/Type /ObjStm /N 1", "")}),
         0},
        {"nothing of a PDF", "hola", 0},
        {"a count that no file can have", raw_pdf({"<< /Type /Pages /Count 99999999999 >>"}), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(pdf_page_count(std::string_view(c.bytes)), c.pages) << c.what;
}

} // namespace
} // namespace vorlin::ui
