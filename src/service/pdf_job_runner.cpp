#include "service/pdf_job_runner.h"

#include "core/child_process.h"
#include "core/resources.h"
#include "core/work_folder.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace vorlin {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* SESSION_PREFIX = "vorlin-ocr-session-";
constexpr const char* OWNER_APP = "VorlinReader-OCR";
constexpr std::chrono::milliseconds LOCK_SLICE = 100ms;
constexpr std::chrono::milliseconds POLL = 50ms;
constexpr double ORPHAN_AGE = 86'400;

constexpr const char* TIMED_OUT = "El análisis PDF agotó su tiempo. Divide el documento en partes.";
constexpr const char* NO_REPORT = "El proceso PDF no pudo terminar. Revisa el documento o reduce su tamaño.";

// The session cache folder, removed when the process exits.
struct Session {
    std::unique_ptr<WorkFolder> folder;
};

Session& session()
{
    static Session instance;
    return instance;
}

std::timed_mutex& job_lock()
{
    static std::timed_mutex lock;
    return lock;
}

double seconds_since_epoch()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

const fs::path& ensure_session()
{
    Session& current = session();
    // Made again when something (a temporary-folder cleaner) took it away.
    std::error_code error;
    if (!current.folder || !fs::is_directory(current.folder->path(), error)) {
        clean_orphans();
        auto folder = std::make_unique<WorkFolder>(fs::temp_directory_path(), SESSION_PREFIX);
        write_protocol_file(folder->path() / "owner.json",
                            {{"app", OWNER_APP}, {"pid", long(getpid())}, {"created", seconds_since_epoch()}});
        current.folder = std::move(folder); // only with its owner marker
    }
    return current.folder->path();
}

fs::path resolved(const fs::path& path) { return fs::weakly_canonical(fs::absolute(path)); }

PdfJobResult read_result(const fs::path& file)
{
    const std::optional<PdfJobReport> report = read_report(file);
    if (!report) throw ConversionError(NO_REPORT);
    if (!report->result) throw ConversionError(report->message);
    return *report->result;
}

} // namespace

PdfRunnerSettings& pdf_runner_settings()
{
    static PdfRunnerSettings settings;
    return settings;
}

std::optional<fs::path> session_cache_folder()
{
    const Session& current = session();
    return current.folder ? std::optional<fs::path>(current.folder->path()) : std::nullopt;
}

PdfJobResult pdf_job(const PdfJob& job, const CancelPredicate& cancel, const ProgressCallback& progress)
{
    // Held for the whole job and released last of all.
    std::unique_lock lock(job_lock(), std::defer_lock);
    while (!lock.try_lock_for(LOCK_SLICE)) check_cancel(cancel);
    check_cancel(cancel);

    const fs::path cache = ensure_session();
    const WorkFolder folder(fs::temp_directory_path(), "vorlin-pdf-job-");
    const fs::path job_file = folder.path() / JOB_FILE;
    const fs::path progress_file = folder.path() / PROGRESS_FILE;
    PdfJob resolved_job = job;
    resolved_job.source = resolved(job.source);
    if (job.output) resolved_job.output = resolved(*job.output);
    write_protocol_file(job_file, PdfJobFile{resolved_job, folder.path(), cache, progress_file});

    const PdfRunnerSettings& settings = pdf_runner_settings();
    const fs::path program = settings.program.value_or(own_executable());
    // Stopped (killed with its group and reaped) before the folder goes.
    DetachedChild worker({program.string(), "--pdf-worker", job_file.string()});
    try {
        const auto start = std::chrono::steady_clock::now();
        long reported = -1;
        while (worker.running()) {
            check_cancel(cancel);
            if (std::chrono::steady_clock::now() - start > settings.limit) throw ConversionError(TIMED_OUT);
            if (const auto value = read_progress(progress_file); value && progress && *value > reported) {
                reported = *value;
                progress(int(*value));
            }
            std::this_thread::sleep_for(POLL);
        }
        check_cancel(cancel);
        PdfJobResult result = read_result(folder.path() / REPORT_FILE);
        report(progress, 100);
        return result;
    } catch (...) {
        worker.stop(); // a worker that will not end replaces the failure
        throw;
    }
}

void clean_orphans()
{
    std::error_code error;
    const fs::path root = fs::canonical(fs::temp_directory_path(), error);
    if (error) return;
    fs::directory_iterator it(root, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::directory_entry& entry = *it;
        if (entry.path().filename().string().rfind(SESSION_PREFIX, 0) != 0) continue;
        try {
            if (entry.is_symlink() || fs::canonical(entry.path()).parent_path() != root) continue;
            const fs::path marker = entry.path() / "owner.json";
            if (fs::symlink_status(marker).type() != fs::file_type::regular || fs::file_size(marker) > MAX_MARKER)
                continue;
            std::ifstream in(marker, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            const std::string bytes = text.str();
            if (std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; }))
                continue;
            const nlohmann::json owner = nlohmann::json::parse(bytes);
            if (!owner.at("pid").is_number_integer() || !owner.at("created").is_number()) continue;
            const long pid = owner.at("pid").get<long>();
            if (pid != long(pid_t(pid))) continue; // no process id of this system
            if (owner.at("app").get<std::string>() == OWNER_APP && pid > 0 &&
                seconds_since_epoch() - owner.at("created").get<double>() > ORPHAN_AGE && !process_alive(pid))
                fs::remove_all(entry.path());
        } catch (...) {
            // This entry stays; the others are still examined.
        }
    }
}

} // namespace vorlin
