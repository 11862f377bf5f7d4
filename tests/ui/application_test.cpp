#include "ui/application.h"
#include "ui/main_window.h"
#include "ui/single_instance.h"
#include "window_probe.h"

#include "support/temp_dir.h"

#include <QElapsedTimer>
#include <QFileOpenEvent>
#include <QLocalSocket>
#include <QThread>
#include <QProcess>
#include <QSettings>

#include "support/pdf_fixture.h"
#include "support/processes.h"
#include "support/synthetic_page.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <regex>
#include <thread>

namespace vorlin::ui {
namespace {

// A private runtime folder, as a session gives each user.
QString runtime_folder(const vorlin::test::TempDir& dir)
{
    const std::filesystem::path run = dir / "run";
    std::filesystem::create_directories(run);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    return QString::fromStdString(run.string());
}

// Runs the event loop until `process` ends (this process may be the one it
// talks to); false on time-out.
bool finish(QProcess& process, int limit_ms = 30'000)
{
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning) {
        if (timer.elapsed() > limit_ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        process.waitForFinished(5);
    }
    return true;
}

QProcessEnvironment desktop_environment(const vorlin::test::TempDir& dir)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_RUNTIME_DIR", runtime_folder(dir));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((dir / "config").string()));
    return environment;
}

// The running program is this test (listening as the program does); the
// second start is the real program, given one document by a name relative
// to its folder and one by its whole path.
TEST(OneProgram, ASecondStartHandsItsDocumentsToTheFirstAndEnds)
{
    vorlin::test::TempDir dir;
    const QString socket = runtime_folder(dir) + "/vorlin-reader.socket";
    SingleInstance first(socket);
    ASSERT_TRUE(first.claim({}));
    ASSERT_TRUE(first.listening());
    QStringList received;
    int handed = 0;
    QObject::connect(&first, &SingleInstance::files_received, [&](const QStringList& files) {
        received += files;
        ++handed;
    });

    const QString a = QString::fromStdString(dir.write("a b.txt", "a").string());
    const QString b = QString::fromStdString(dir.write("ñ.md", "b").string());
    QProcess second;
    second.setProcessEnvironment(desktop_environment(dir));
    second.setWorkingDirectory(QString::fromStdString(dir.path().string()));
    second.start(VORLIN_READER_EXE, {"a b.txt", b});
    ASSERT_TRUE(finish(second));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(received, (QStringList{a, b}));
    EXPECT_EQ(handed, 1);

    // What is never handed over: help, a wrong command line, the worker.
    for (const QStringList& arguments :
         {QStringList{"--help", a}, QStringList{"--desconocida", a}, QStringList{"--pdf-worker"}}) {
        QProcess other;
        other.setProcessEnvironment(desktop_environment(dir));
        other.start(VORLIN_READER_EXE, arguments);
        ASSERT_TRUE(finish(other));
    }
    EXPECT_EQ(handed, 1);
}

// Both real: the first program gets the second's documents (its last input
// folder, stored as it adds them, is theirs) and goes on running.
TEST(OneProgram, TwoRealStartsMakeOneWindow)
{
    vorlin::test::TempDir dir;
    std::filesystem::create_directories(dir / "docs");
    const QString a = QString::fromStdString(dir.write("docs/a.txt", "a").string());
    const QString b = QString::fromStdString(dir.write("docs/b.txt", "b").string());
    QProcess first;
    first.setProcessEnvironment(desktop_environment(dir));
    first.start(VORLIN_READER_EXE, {});
    ASSERT_TRUE(first.waitForStarted());
    const auto socket = dir / "run" / "vorlin-reader.socket";
    for (int i = 0; i < 1000 && !std::filesystem::exists(socket); ++i) QThread::msleep(10);
    ASSERT_TRUE(std::filesystem::exists(socket));

    QProcess second;
    second.setProcessEnvironment(desktop_environment(dir));
    second.start(VORLIN_READER_EXE, {a, b});
    ASSERT_TRUE(second.waitForFinished(20'000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    const QString settings = QString::fromStdString((dir / "config" / "VorlinReader" / "Vorlin Reader.conf").string());
    bool handed = false;
    for (int i = 0; i < 1000 && !handed; ++i) {
        handed = QSettings(settings, QSettings::IniFormat).value("last_input").toString().toStdString() ==
                 (dir / "docs").string();
        if (!handed) QThread::msleep(10);
    }
    EXPECT_TRUE(handed);
    kill(pid_t(first.processId()), SIGTERM);
    EXPECT_TRUE(first.waitForFinished(10'000));
    EXPECT_EQ(first.exitCode(), 0);
}

// A program that crashed left its socket behind: the next start listens
// in its place.
TEST(OneProgram, ASocketLeftByACrashIsTakenOver)
{
    vorlin::test::TempDir dir;
    const std::string path = runtime_folder(dir).toStdString() + "/vorlin-reader.socket";
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(stale); // bound, never listening: what a crash leaves
    ASSERT_TRUE(std::filesystem::exists(path));

    SingleInstance instance(QString::fromStdString(path));
    EXPECT_TRUE(instance.claim({}));
    EXPECT_TRUE(instance.listening());
    QLocalSocket probe;
    probe.connectToServer(QString::fromStdString(path));
    EXPECT_TRUE(probe.waitForConnected(1000));
}

TEST(AppCommandLine, Parsing)
{
    const AppCommand a = parse_app_command({"uno.docx", "--smoke-t", "--smoke-r=informe.json", "dos.txt"});
    EXPECT_EQ(a.files, (QStringList{"uno.docx", "dos.txt"}));
    EXPECT_TRUE(a.smoke_test);
    EXPECT_EQ(a.smoke_report, std::filesystem::path("informe.json"));
    EXPECT_TRUE(parse_app_command({"-h"}).help);
    EXPECT_TRUE(parse_app_command({"--he"}).help);
    EXPECT_TRUE(parse_app_command({"--ayuda"}).help);
    EXPECT_TRUE(parse_app_command({"--ay"}).help);
    EXPECT_FALSE(parse_app_command({"--smoke-report", "x"}).smoke_test);
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"--smoke"}, {"--smoke-report"}, {"--pdf-worker"}, {"-x"}, {"--smoke-test=1"}})
        EXPECT_THROW(parse_app_command(bad), UsageError);
}

TEST(AppFileOpen, QueuedBeforeTheWindowAppendedAfter)
{
    auto* app = static_cast<Application*>(QApplication::instance());
    vorlin::test::TempDir dir;
    const QString a = QString::fromStdString(dir.write("a.txt", "a").string());
    const QString b = QString::fromStdString(dir.write("b.txt", "b").string());
    app->pending_files.clear();
    QFileOpenEvent early(a);
    QApplication::sendEvent(app, &early);
    EXPECT_EQ(app->pending_files, QStringList{a});

    QSettings store(QString::fromStdString((dir / "s.ini").string()), QSettings::IniFormat);
    WindowProbe window(&store);
    app->window = &window;
    QFileOpenEvent late(b);
    QApplication::sendEvent(app, &late);
    EXPECT_EQ(window.paths.size(), 1u);
    EXPECT_EQ(app->pending_files, QStringList{a});
    app->window = nullptr;
}

int run(const QStringList& arguments, QString* error = nullptr, QString* output = nullptr)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    process.start(VORLIN_READER_EXE, arguments);
    process.waitForFinished(120'000);
    if (error) *error = QString::fromUtf8(process.readAllStandardError());
    if (output) *output = QString::fromUtf8(process.readAllStandardOutput());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

TEST(AppProcess, ExitStatusesOfTheCommandLine)
{
    EXPECT_EQ(run({"--help"}), 0);
    // In Spanish, as vorlin-convert's.
    QString help;
    EXPECT_EQ(run({"--ayuda"}, nullptr, &help), 0);
    EXPECT_TRUE(help.startsWith("Uso: vorlin-reader [opciones] [DOCUMENTO…]\n")) << help.toStdString();
    EXPECT_TRUE(help.contains("  -h, --ayuda ")) << help.toStdString();
    QString error;
    EXPECT_EQ(run({"--desconocida"}, &error), 2);
    EXPECT_TRUE(error.contains("Vorlin Reader")) << error.toStdString();
    EXPECT_EQ(run({"--pdf-worker"}), 2);
    EXPECT_EQ(run({"--pdf-worker", "a", "b"}), 2);
    EXPECT_EQ(run({"--smoke-report"}), 2);
}

TEST(AppProcess, SelfCheckWritesItsReportAndPicture)
{
    vorlin::test::TempDir dir;
    const auto report = dir / "informes" / "smoke";
    QString error;
    ASSERT_EQ(run({"--smoke-test", "--smoke-report", QString::fromStdString(report.string()), "ignorado.docx"}, &error), 0)
        << error.toStdString();
    const std::string line = vorlin::test::read_file(report);
    const std::regex expected(R"(\{"status": "ok", "version": "1\.0\.0", "words": 8, "pdf": "ok", "pdf_bytes": \d+, )"
                              R"("pdf_input": "ok", "pdf_preserve": "ok", "ocr": "ok", "ocr_words": (\d+)\})");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, expected)) << line;
    EXPECT_GT(std::stoi(match[1]), 5);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir / "informes" / "smoke.png"));
}

TEST(AppProcess, TheWorkerLoadsNoQtLibrary)
{
    vorlin::test::TempDir dir;
    const auto source = dir.write("doc.pdf", vorlin::test::page_pdf("BT /F1 24 Tf 10 40 Td (Hola) Tj ET"));
    const nlohmann::json job = {{"source", source.string()}, {"output", nullptr}, {"operation", "analyse"},
                                {"folder", dir.path().string()}, {"cache", (dir / "cache").string()},
                                {"progress", (dir / "progress.json").string()}, {"ocr", "off"}};
    const auto job_file = dir.write("job.json", job.dump());

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LD_DEBUG", "libs");
    environment.insert("LD_DEBUG_OUTPUT", QString::fromStdString((dir / "ld").string()));
    process.setProcessEnvironment(environment);
    process.start(VORLIN_PDF_WORKER_EXE, {QString::fromStdString(job_file.string())});
    ASSERT_TRUE(process.waitForFinished(60'000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_NE(vorlin::test::read_file(dir / "report.json").find("\"ok\""), std::string::npos);

    std::string loaded;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().rfind("ld.", 0) == 0) loaded += vorlin::test::read_file(entry.path());
    ASSERT_NE(loaded.find("libpdfium"), std::string::npos) << "the loader's trace is there";
    EXPECT_EQ(loaded.find("libQt"), std::string::npos);
}

// The session ends (logout, shutdown) while the preview reads a scan: on
// SIGTERM the program cancels the reading, its worker and engine end, and
// the job and session folders are gone.
TEST(AppProcess, SigtermEndsTheSessionAndLeavesNothing)
{
    using namespace std::chrono_literals;
    namespace fs = std::filesystem;
    vorlin::test::TempDir dir;
    const auto scan = dir / "escaneo.pdf";
    vorlin::test::write_scan_pdf(scan, 1);
    fs::create_directories(dir / "tmp");

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("TMPDIR", QString::fromStdString((dir / "tmp").string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((dir / "config").string()));
    environment.insert("XDG_RUNTIME_DIR", runtime_folder(dir));
    process.setProcessEnvironment(environment);
    process.start(VORLIN_READER_EXE, {QString::fromStdString(scan.string())});
    ASSERT_TRUE(process.waitForStarted());
    const long pid = process.processId();

    ASSERT_TRUE(vorlin::test::wait_for_recognition(pid));
    const std::vector<long> below = vorlin::test::descendants(pid);

    kill(pid_t(pid), SIGTERM);
    EXPECT_TRUE(process.waitForFinished(10'000)); // about a second here; more only for a loaded machine
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    for (const long child : below) EXPECT_FALSE(vorlin::test::running(child)) << vorlin::test::command_line(child);
    for (const auto& entry : fs::directory_iterator(dir / "tmp"))
        if (entry.path().filename().string().starts_with("vorlin-")) ADD_FAILURE() << "left behind: " << entry.path();
}

} // namespace
} // namespace vorlin::ui
