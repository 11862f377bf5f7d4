#include "service/pdf_job_runner.h"

#include "core/child_process.h"
#include "core/file_descriptor.h"
#include "core/resources.h"
#include "core/work_folder.h"
#include "ocr/page_cache.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace vorlin {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* JOB_PREFIX = "vorlin-pdf-job-";
// The worker program, installed beside the desktop program and the converter.
constexpr const char* WORKER_PROGRAM = "vorlin-pdf-worker";
// Job folders are marked as the session's: the same program's PDF work.
constexpr const char* OWNER_APP = ocr::SESSION_OWNER;
constexpr std::chrono::milliseconds LOCK_SLICE = 100ms;
constexpr std::chrono::milliseconds POLL = 50ms;

constexpr const char* TIMED_OUT = "El análisis PDF agotó su tiempo. Divide el documento en partes.";
constexpr const char* NO_REPORT = "El proceso PDF no pudo terminar. Revisa el documento o reduce su tamaño.";

// The session cache folder, removed when the process exits.
struct Session {
    std::unique_ptr<ocr::CacheSession> folder;
};

Session& session()
{
    static Session instance;
    return instance;
}

// The jobs running in this process, at most pdf_runner_settings().jobs.
struct JobGate {
    std::mutex mutex;
    std::condition_variable freed;
    int running = 0;
};

JobGate& job_gate()
{
    static JobGate gate;
    return gate;
}

// A place among the running jobs, waited for while cancellation is asked
// every slice, and given back last of all.
class JobPlace {
public:
    explicit JobPlace(const CancelPredicate& cancel)
    {
        JobGate& gate = job_gate();
        std::unique_lock lock(gate.mutex);
        while (gate.running >= std::max(1, pdf_runner_settings().jobs)) {
            gate.freed.wait_for(lock, LOCK_SLICE);
            lock.unlock();
            check_cancel(cancel);
            lock.lock();
        }
        ++gate.running;
    }
    ~JobPlace()
    {
        JobGate& gate = job_gate();
        {
            const std::lock_guard lock(gate.mutex);
            --gate.running;
        }
        gate.freed.notify_one();
    }
    JobPlace(const JobPlace&) = delete;
    JobPlace& operator=(const JobPlace&) = delete;
};

fs::path ensure_session()
{
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    Session& current = session();
    // Made again when something (a temporary-folder cleaner) took it away.
    std::error_code error;
    if (!current.folder || !fs::is_directory(current.folder->path(), error)) {
        clean_orphans();
        current.folder = std::make_unique<ocr::CacheSession>(fs::temp_directory_path());
    }
    return current.folder->path();
}

fs::path resolved(const fs::path& path) { return fs::weakly_canonical(fs::absolute(path)); }

// The first `bytes` of the pages' text, when the file holds them (it is
// only ever appended to; a reading keeps at most MAX_CHARACTERS).
std::string shared_text(const fs::path& file, std::uint64_t bytes)
{
    if (bytes == 0 || bytes > 4 * std::uint64_t(MAX_CHARACTERS)) return {};
    std::ifstream in(file, std::ios::binary);
    std::string text(std::size_t(bytes), '\0');
    in.read(text.data(), std::streamsize(bytes));
    return in.gcount() == std::streamsize(bytes) ? text : std::string();
}

// Throws DiskRefusal when the temporary folder, where `folder` is, takes
// not one byte more: a worker that ended without a report could not write
// it there.
void check_room(const fs::path& folder)
{
    const fs::path probe = folder / "room";
    if (const int error = write_whole_file(probe, "-"); refused_by_disk(error))
        throw DiskRefusal(error, Disk::Temporary, std::generic_category().message(error));
    remove_file_quietly(probe);
}

// The report of the worker that ran in the job folder `folder`.
PdfJobResult read_result(const fs::path& folder)
{
    const std::optional<PdfJobReport> report = read_report(folder / REPORT_FILE);
    if (!report) {
        check_room(folder);
        throw ConversionError(NO_REPORT);
    }
    if (!report->result) throw ConversionError(report->message);
    return *report->result;
}

} // namespace

PdfRunnerSettings& pdf_runner_settings()
{
    static PdfRunnerSettings settings;
    return settings;
}

fs::path pdf_worker_program()
{
    return pdf_runner_settings().program.value_or(own_executable().parent_path() / WORKER_PROGRAM);
}

std::optional<fs::path> session_cache_folder()
{
    const Session& current = session();
    return current.folder ? std::optional<fs::path>(current.folder->path()) : std::nullopt;
}

PdfJobResult pdf_job(const PdfJob& job, const CancelPredicate& cancel, const ProgressCallback& progress,
                     const PagesCallback& pages)
{
    // Held for the whole job and given back last of all.
    const JobPlace place(cancel);
    check_cancel(cancel);

    // The session and the job folder are in the temporary folder: a disk
    // that refuses them is named as that folder's.
    std::optional<WorkFolder> job_folder;
    const fs::path cache = on_disk(Disk::Temporary, [&] {
        const fs::path made = ensure_session();
        job_folder.emplace(fs::temp_directory_path(), JOB_PREFIX);
        mark_owner(job_folder->path(), OWNER_APP);
        return made;
    });
    const WorkFolder& folder = *job_folder;
    const fs::path job_file = folder.path() / JOB_FILE;
    const fs::path progress_file = folder.path() / PROGRESS_FILE;
    PdfJob resolved_job = job;
    resolved_job.source = resolved(job.source);
    if (job.output) resolved_job.output = resolved(*job.output);
    on_disk(Disk::Temporary, [&] {
        write_protocol_file(job_file, PdfJobFile{resolved_job, folder.path(), cache, progress_file});
    });

    const PdfRunnerSettings& settings = pdf_runner_settings();
    // Stopped (killed with its group and reaped) before the folder goes.
    DetachedChild worker({pdf_worker_program().string(), job_file.string()});
    try {
        const auto start = std::chrono::steady_clock::now();
        int reported = -1;
        std::optional<PdfProgress> last;
        while (worker.running()) {
            check_cancel(cancel);
            if (std::chrono::steady_clock::now() - start > settings.limit) throw ConversionError(TIMED_OUT);
            if (const std::optional<PdfProgress> now = read_progress(progress_file); now && now != last) {
                last = now;
                if (progress && now->percent > reported) progress(reported = now->percent);
                if (pages)
                    pages(PdfPages{now->done, now->pages, now->ocr,
                                   shared_text(folder.path() / PAGES_TEXT_FILE, now->text)});
            }
            std::this_thread::sleep_for(POLL);
        }
        check_cancel(cancel);
        PdfJobResult result = read_result(folder.path());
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
    const fs::path root = fs::temp_directory_path(error);
    if (error) return;
    ocr::remove_dead_sessions(root);
    // A job folder holds the job file and the page being recognised: gone
    // as soon as its owner is.
    remove_dead_folders(root, JOB_PREFIX, OWNER_APP);
}

} // namespace vorlin
