/*
 * Runs a PDF job in a child process and brings its result back through files in a private folder.
 * pdf_job takes a process-wide lock, makes sure of the session cache folder, writes the job file,
 * starts the worker, polls its progress until it ends and then reads its report. The job folder
 * lasts for one call, while the session folder serves later jobs too and goes at normal process
 * exit. Before a new session folder is made, clean_orphans removes old ones whose processes have
 * ended.
 */
#include "core/pdf_runtime.h"

#include "core/child_process.h"
#include "core/resources.h"

#include <nlohmann/json.hpp>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace vorlin {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// clean_orphans finds folders by this prefix, so after a change it would no longer see those made
// under the old one.
constexpr const char* SESSION_PREFIX = "vorlin-ocr-session-";
constexpr const char* OWNER_APP = "VorlinReader-OCR";
constexpr std::chrono::milliseconds LOCK_SLICE = 100ms;
constexpr std::chrono::milliseconds POLL = 50ms;
constexpr double ORPHAN_AGE = 86'400;
constexpr std::uintmax_t MAX_MARKER = 1024;

constexpr const char* TIMED_OUT = "El análisis PDF agotó su tiempo. Divide el documento en partes.";
constexpr const char* NO_REPORT = "El proceso PDF no pudo terminar. Revisa el documento o reduce su tamaño.";

// A folder of the system's temporary folder with a unique owner-only name.
fs::path make_folder(const std::string& prefix)
{
    // mkdtemp replaces the six X's in place, so the string must be writable and holds the real
    // folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw fs::filesystem_error("mkdtemp", pattern, std::error_code(errno, std::generic_category()));
    return pattern;
}

// Owns the folder of one job and deletes it with its contents. It cannot be copied, since the
// first copy destroyed would delete the folder under the other; removal errors are ignored because
// a destructor must not throw.
class JobFolder {
public:
    JobFolder() : path_(make_folder("vorlin-pdf-job-")) {}
    ~JobFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    JobFolder(const JobFolder&) = delete;
    JobFolder& operator=(const JobFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The session cache folder, removed when the process exits.
struct Session {
    std::optional<fs::path> folder;
    ~Session()
    {
        std::error_code ignored;
        if (folder) fs::remove_all(*folder, ignored);
    }
};

Session& session()
{
    static Session instance;
    return instance;
}

// Timed, so that a waiting pdf_job wakes every LOCK_SLICE to look at its cancel predicate instead
// of blocking until the running job ends.
std::timed_mutex& job_lock()
{
    static std::timed_mutex lock;
    return lock;
}

double seconds_since_epoch()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void write_ascii_json(const fs::path& file, const nlohmann::ordered_json& value)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << value.dump(-1, ' ', true);
    out.close();
    if (!out) throw fs::filesystem_error("write", file, std::error_code(EIO, std::generic_category()));
}

// pdf_job calls this with job_lock held, which keeps two threads from each making a session
// folder.
const fs::path& ensure_session()
{
    Session& current = session();
    // Made again when something (a temporary-folder cleaner) took it away.
    std::error_code error;
    if (!current.folder || !fs::is_directory(*current.folder, error)) {
        clean_orphans();
        const fs::path folder = make_folder(SESSION_PREFIX);
        try {
            write_ascii_json(folder / "owner.json",
                             {{"app", OWNER_APP}, {"pid", long(getpid())}, {"created", seconds_since_epoch()}});
        } catch (...) {
            // clean_orphans skips a folder without a marker, so one left here would stay for good.
            fs::remove_all(folder, error);
            throw;
        }
        current.folder = folder; // only with its owner marker
    }
    return *current.folder;
}

// Makes a path independent of the working directory before it goes to the worker. weakly_canonical
// also accepts an output that does not exist yet.
fs::path resolved(const fs::path& path) { return fs::weakly_canonical(fs::absolute(path)); }

// Accepts one integer with only white space around it: "42\n" gives 42, while "42x" or an empty
// file gives nothing and the next poll tries again.
std::optional<long> read_progress(const fs::path& file)
{
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    char buffer[64] = {};
    in.read(buffer, sizeof buffer - 1);
    std::istringstream text(std::string(buffer, std::size_t(in.gcount())));
    long value = 0;
    if (!(text >> value)) return std::nullopt;
    text >> std::ws;
    if (!text.eof()) return std::nullopt;
    return value;
}

// Returns the worker's result or throws: NO_REPORT for a missing or oversized file, the worker's
// own message for a status other than "ok", and nlohmann's exceptions for malformed contents.
PdfJobResult read_report(const fs::path& file)
{
    std::error_code error;
    if (!fs::is_regular_file(file, error) || fs::file_size(file, error) > MAX_REPORT || error)
        throw ConversionError(NO_REPORT);
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const nlohmann::json report = nlohmann::json::parse(text.str());
    if (report.at("status") != "ok") throw ConversionError(report.at("message").get<std::string>());
    const nlohmann::json& result = report.at("result");
    PdfJobResult out;
    out.text = result.at("text").get<std::string>();
    out.warnings = result.at("warnings").get<std::vector<std::string>>();
    out.words = result.at("words").get<std::int64_t>();
    out.ocr_pages = result.at("ocr_pages").get<int>();
    out.state = result.at("state").get<std::string>();
    return out;
}

} // namespace

PdfRunnerSettings& pdf_runner_settings()
{
    static PdfRunnerSettings settings;
    return settings;
}

std::optional<fs::path> session_cache_folder() { return session().folder; }

PdfJobResult pdf_job(const PdfJob& job, const CancelPredicate& cancel, const ProgressCallback& progress)
{
    // Held for the whole job and released last of all.
    std::unique_lock lock(job_lock(), std::defer_lock);
    while (!lock.try_lock_for(LOCK_SLICE)) check_cancel(cancel);
    // The lock may be won at the first try, without the loop asking once, so this check comes
    // before any folder or process is made.
    check_cancel(cancel);

    const fs::path cache = ensure_session();
    const JobFolder folder;
    const fs::path job_file = folder.path() / "job.json";
    const fs::path progress_file = folder.path() / "progress.txt";
    nlohmann::ordered_json description;
    description["source"] = resolved(job.source).string();
    description["output"] = job.output ? nlohmann::ordered_json(resolved(*job.output).string()) : nullptr;
    description["operation"] = job.output ? "preserve" : "analyse";
    description["options"] = {{"percent", job.options.percent()}, {"min_length", job.options.min_length()}};
    description["folder"] = folder.path().string();
    description["cache"] = cache.string();
    description["progress"] = progress_file.string();
    description["ocr"] = job.ocr;
    description["limit"] = job.limit ? nlohmann::ordered_json(*job.limit) : nullptr;
    write_ascii_json(job_file, description);

    const PdfRunnerSettings& settings = pdf_runner_settings();
    const fs::path program = settings.program.value_or(own_executable());
    // Stopped (killed with its group and reaped) before the folder goes.
    DetachedChild worker({program.string(), "--pdf-worker", job_file.string()});
    try {
        // Started after the lock was won, so waiting for another job does not use up this one's
        // time.
        const auto start = std::chrono::steady_clock::now();
        // Below any share, so that 0 is reported too. After that only a larger value passes:
        // readings of 0, 10, 10, 5, 20 are reported as 0, 10, 20.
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
        // A cancellation that arrived as the worker ended still wins over its report.
        check_cancel(cancel);
        // Success is judged by the report alone; a worker that died without writing one ends in
        // NO_REPORT.
        PdfJobResult result = read_report(folder.path() / "report.json");
        report(progress, 100);
        return result;
    } catch (...) {
        worker.stop(); // a worker that will not end replaces the failure
        throw;
    }
}

// Deletes a folder only when every test passes: prefix, location, marker, age and ended process. A
// failed test or an exception leaves the entry in place.
void clean_orphans()
{
    std::error_code error;
    // Resolved first, because the entries' resolved parents are compared with it below; they would
    // not match if the temporary folder were itself reached through a link.
    const fs::path root = fs::canonical(fs::temp_directory_path(), error);
    if (error) return;
    fs::directory_iterator it(root, error);
    // increment reports a listing error through its argument, which ends the loop, where ++ would
    // throw.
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
            // write_ascii_json escapes everything outside ASCII, so a marker with other bytes was
            // not written by it.
            if (std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; }))
                continue;
            const nlohmann::json owner = nlohmann::json::parse(bytes);
            if (!owner.at("pid").is_number_integer() || !owner.at("created").is_number()) continue;
            const long pid = owner.at("pid").get<long>();
            // Narrowing could turn an oversized number into another process's id: with a 32-bit
            // pid_t, 4294967297 would become 1.
            if (pid != long(pid_t(pid))) continue; // no process id of this system
            // With its process gone, a folder made 90,000 seconds ago is removed and one made
            // 80,000 seconds ago stays. If the id has since been reused, the folder waits for a
            // later run.
            if (owner.at("app").get<std::string>() == OWNER_APP && pid > 0 &&
                seconds_since_epoch() - owner.at("created").get<double>() > ORPHAN_AGE && !process_alive(pid))
                fs::remove_all(entry.path());
        } catch (...) {
            // This entry stays; the others are still examined.
        }
    }
}

} // namespace vorlin
