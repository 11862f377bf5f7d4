#include "ui/application.h"
#include "ui/main_window.h"

#include "support/temp_dir.h"

#include <QFileOpenEvent>
#include <QProcess>
#include <QSettings>

#include "support/pdf_fixture.h"
#include "support/processes.h"
#include "support/synthetic_page.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <regex>
#include <thread>

namespace vorlin::ui {
namespace {

TEST(AppCommandLine, Parsing)
{
    const AppCommand a = parse_app_command({"uno.docx", "--smoke-t", "--smoke-r=informe.json", "dos.txt"});
    EXPECT_EQ(a.files, (QStringList{"uno.docx", "dos.txt"}));
    EXPECT_TRUE(a.smoke_test);
    EXPECT_EQ(a.smoke_report, std::filesystem::path("informe.json"));
    EXPECT_TRUE(parse_app_command({"-h"}).help);
    EXPECT_TRUE(parse_app_command({"--he"}).help);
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
    MainWindow window(&store);
    app->window = &window;
    QFileOpenEvent late(b);
    QApplication::sendEvent(app, &late);
    EXPECT_EQ(window.paths.size(), 1u);
    EXPECT_EQ(app->pending_files, QStringList{a});
    app->window = nullptr;
}

int run(const QStringList& arguments, QString* error = nullptr)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    process.start(VORLIN_READER_EXE, arguments);
    process.waitForFinished(120'000);
    if (error) *error = QString::fromUtf8(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

TEST(AppProcess, ExitStatusesOfTheCommandLine)
{
    EXPECT_EQ(run({"--help"}), 0);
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
                                {"progress", (dir / "progress.txt").string()}, {"ocr", "off"}};
    const auto job_file = dir.write("job.json", job.dump());

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LD_DEBUG", "libs");
    environment.insert("LD_DEBUG_OUTPUT", QString::fromStdString((dir / "ld").string()));
    process.setProcessEnvironment(environment);
    process.start(VORLIN_READER_EXE, {"--pdf-worker", QString::fromStdString(job_file.string())});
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
