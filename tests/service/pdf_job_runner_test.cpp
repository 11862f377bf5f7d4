#include "service/pdf_job_runner.h"

#include "core/child_process.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <tuple>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

namespace vorlin {
namespace {

namespace fs = std::filesystem;

// No PDF job of these tests may start this test program itself as a worker.
[[maybe_unused]] const bool fake_worker_by_default = [] {
    pdf_runner_settings().program = fs::path(VORLIN_FAKE_WORKER);
    return true;
}();
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* NO_REPORT = "El proceso PDF no pudo terminar. Revisa el documento o reduce su tamaño.";

// Runs the runner against the fake worker, in a temporary folder of its own
// (TMPDIR), so that job and session folders can be counted.
class Runner : public testing::Test {
protected:
    void SetUp() override
    {
        saved_tmpdir = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
        setenv("TMPDIR", tmp.path().c_str(), 1);
        pdf_runner_settings().program = fs::path(VORLIN_FAKE_WORKER);
        pdf_runner_settings().limit = PDF_JOB_LIMIT;
    }
    void TearDown() override
    {
        pdf_runner_settings() = {fs::path(VORLIN_FAKE_WORKER)};
        if (saved_tmpdir)
            setenv("TMPDIR", saved_tmpdir->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

    // A source whose stem chooses the fake worker's behaviour.
    PdfJob job(const std::string& mode) const { return PdfJob{sources.write(mode + ".pdf", "%PDF-1.4\n")}; }

    int job_folders() const
    {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(tmp.path()))
            count += entry.path().filename().string().rfind("vorlin-pdf-job-", 0) == 0;
        return count;
    }

    std::string failure(const std::string& mode, const CancelPredicate& cancel = {})
    {
        try {
            pdf_job(job(mode), cancel);
        } catch (const ConversionError& error) {
            return error.what();
        }
        return "";
    }

    test::TempDir tmp;
    test::TempDir sources;
    std::optional<std::string> saved_tmpdir;
};


TEST_F(Runner, ProgressRisesAndTheReportIsReturned)
{
    std::vector<int> seen;
    std::vector<std::tuple<int, int, bool, std::string>> pages;
    const PdfJobResult result = pdf_job(
        job("ok"), {}, [&](int value) { seen.push_back(value); },
        [&](const PdfPages& told) { pages.emplace_back(told.done, told.pages, told.ocr, told.text); });
    EXPECT_EQ(seen, (std::vector<int>{10, 40, 100}));
    // Each page as it is done, with the text counted so far and no more.
    EXPECT_EQ(pages, (std::vector<std::tuple<int, int, bool, std::string>>{{0, 2, true, ""},
                                                                           {1, 2, true, "Página uno"}}));
    EXPECT_EQ(result.words, 7);
    EXPECT_EQ(result.ocr_pages, 1);
    EXPECT_EQ(result.state, ResultState::Warnings);
    EXPECT_EQ(result.warnings, std::vector<std::string>{"Página 1: aviso"});
    EXPECT_EQ(job_folders(), 0);

    // The job file as the worker read it: keys in order, paths resolved.
    const auto written = nlohmann::ordered_json::parse(result.text);
    std::vector<std::string> keys;
    for (const auto& item : written.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "output", "operation", "options", "folder", "cache", "progress",
                                              "ocr", "limit"}));
    EXPECT_EQ(written["operation"], "analyse");
    EXPECT_TRUE(written["output"].is_null());
    EXPECT_EQ(written["options"], (nlohmann::ordered_json{{"percent", 40}, {"min_length", 1}}));
    EXPECT_EQ(written["source"], fs::canonical(sources / "ok.pdf").string());
    EXPECT_EQ(written["ocr"], "auto");
    EXPECT_EQ(result.text.find_first_of("\x80\xff"), std::string::npos) << "ASCII only";

    // The session folder stays for the next job, with its owner marker.
    const auto session = session_cache_folder();
    ASSERT_TRUE(session);
    EXPECT_EQ(written["cache"], session->string());
    std::ifstream marker(*session / "owner.json");
    const auto owner = nlohmann::ordered_json::parse(marker);
    EXPECT_EQ(owner.begin().key(), "app");
    EXPECT_EQ(owner["app"], "VorlinReader-OCR");
    EXPECT_EQ(owner["pid"], long(getpid()));
}

TEST_F(Runner, FailuresCarryTheirMessagesAndNeverReachOneHundred)
{
    std::vector<int> seen;
    try {
        pdf_job(job("error"), {}, [&](int value) { seen.push_back(value); });
        FAIL();
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), "El PDF está cifrado. Usa una copia sin protección.");
    }
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(failure("crash"), NO_REPORT); // killed from outside: no report
    EXPECT_THROW(pdf_job(job("garbage")), nlohmann::json::exception);
    EXPECT_EQ(job_folders(), 0);
}

// The pids of the two engines the fake worker started (written beside the
// session folder).
std::vector<long> grandchildren(const fs::path& tmp)
{
    std::vector<long> pids;
    std::ifstream in(tmp / "child.pid");
    for (long pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
}

// Every engine ends (they are killed with the worker).
bool end_soon(const std::vector<long>& pids)
{
    const auto all_gone = [&] { return std::none_of(pids.begin(), pids.end(), test::running); };
    // As soon as they are gone; the minute only keeps a fault from hanging.
    const auto give_up = Clock::now() + 60s;
    while (!all_gone() && Clock::now() < give_up) std::this_thread::sleep_for(10ms);
    return all_gone();
}

TEST_F(Runner, CancellingKillsTheWorkerAndEverythingItStarted)
{
    std::atomic<bool> cancelled = false;
    std::thread canceller([&] {
        std::this_thread::sleep_for(400ms);
        cancelled = true;
    });
    // The worker hangs for ever: the job ends at all only because it was cancelled.
    EXPECT_THROW(pdf_job(job("hang"), [&] { return cancelled.load(); }), Cancelled);
    canceller.join();
    ASSERT_EQ(grandchildren(tmp.path()).size(), 2u);
    EXPECT_TRUE(end_soon(grandchildren(tmp.path())));
    EXPECT_EQ(job_folders(), 0);
}

TEST_F(Runner, AWorkerThatDiesTakesWhatItStartedWithIt)
{
    EXPECT_EQ(failure("orphan"), NO_REPORT);
    ASSERT_EQ(grandchildren(tmp.path()).size(), 2u);
    EXPECT_TRUE(end_soon(grandchildren(tmp.path())));
}

TEST_F(Runner, TheTimeLimitEndsAHungWorker)
{
    pdf_runner_settings().limit = 300ms;
    EXPECT_EQ(failure("hang"), "El análisis PDF agotó su tiempo. Divide el documento en partes.");
    EXPECT_EQ(job_folders(), 0);
    ASSERT_EQ(grandchildren(tmp.path()).size(), 2u);
    EXPECT_TRUE(end_soon(grandchildren(tmp.path())));
}

TEST_F(Runner, AJobWaitingForTheLockCanBeCancelledAtOnce)
{
    std::atomic<bool> release = false;
    std::thread first([&] {
        try {
            pdf_job(job("hang"), [&] { return release.load(); });
        } catch (...) { // cancelled, or failed early: the checks below tell
        }
    });
    const auto deadline = Clock::now() + 10s;
    while (job_folders() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    if (job_folders() != 1) {
        release = true;
        first.join();
        FAIL() << "the first job never started";
    }

    // The first job holds the only place until it is released, after this
    // one returns: it returns at all only because it stopped waiting.
    const auto asked = Clock::now() + 250ms;
    EXPECT_THROW(pdf_job(job("ok"), [&] { return Clock::now() >= asked; }), Cancelled);
    EXPECT_EQ(job_folders(), 1); // the second job started nothing
    release = true;
    first.join();
}

// A session folder as another process left it.
void session_folder(const fs::path& root, const std::string& name, const std::string& marker)
{
    fs::create_directories(root / name);
    std::ofstream(root / name / "owner.json", std::ios::binary) << marker;
}

std::string owner(long pid, double hours_ago, const std::string& app = "VorlinReader-OCR")
{
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return nlohmann::ordered_json{{"app", app}, {"pid", pid}, {"created", now - hours_ago * 3600}}.dump();
}

TEST_F(Runner, OnlyFoldersOfEndedProcessesAreCleanedAway)
{
    // A process id no process can have: past the system's largest.
    long child = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> child;
    ++child;
    const fs::path root = tmp.path();
    session_folder(root, "vorlin-ocr-session-old", owner(child, 25));
    session_folder(root, "vorlin-ocr-session-young", owner(child, 23));
    session_folder(root, "vorlin-ocr-session-alive", owner(getpid(), 25));
    std::string big = owner(child, 25);
    big.resize(1025, ' '); // one byte over the marker limit
    session_folder(root, "vorlin-ocr-session-big", big);
    session_folder(root, "vorlin-ocr-session-other", owner(child, 25, "OtroPrograma"));
    session_folder(root, "vorlin-ocr-session-array", "[1, 2, 3]");
    session_folder(root, "elsewhere", owner(child, 25));
    fs::create_directory_symlink(root / "elsewhere", root / "vorlin-ocr-session-link");

    // A job folder goes as soon as its owner has ended, however young.
    session_folder(root, "vorlin-pdf-job-dead", owner(child, 0));
    session_folder(root, "vorlin-pdf-job-alive", owner(getpid(), 0));
    session_folder(root, "vorlin-pdf-job-other", owner(child, 0, "OtroPrograma"));

    clean_orphans();
    EXPECT_FALSE(fs::exists(root / "vorlin-pdf-job-dead"));
    EXPECT_TRUE(fs::exists(root / "vorlin-pdf-job-alive"));
    EXPECT_TRUE(fs::exists(root / "vorlin-pdf-job-other"));
    // A session goes with its owner too, however young.
    EXPECT_FALSE(fs::exists(root / "vorlin-ocr-session-old"));
    EXPECT_FALSE(fs::exists(root / "vorlin-ocr-session-young"));
    for (const char* kept : {"alive", "big", "other", "array", "link"})
        EXPECT_TRUE(fs::exists(root / (std::string("vorlin-ocr-session-") + kept))) << kept;
    EXPECT_TRUE(fs::exists(root / "elsewhere" / "owner.json"));
}

TEST(ProcessAlive, TellsRunningFromEnded)
{
    EXPECT_TRUE(process_alive(getpid()));
    EXPECT_TRUE(process_alive(1)); // another user's process still counts
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(process_alive(child));
}

} // namespace
} // namespace vorlin
