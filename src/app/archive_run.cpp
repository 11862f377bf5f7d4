#include "app/archive_run.h"

#include "app/archive_report.h"
#include "core/paths.h"
#include "core/states.h"
#include "ocr/integrity.h"
#include "service/pdf_job_runner.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <cmath>
#include <mutex>
#include <thread>

namespace vorlin::cli {
namespace {

using Clock = std::chrono::steady_clock;

// One document's end: converted, failed, or left out as done before.
struct Finished {
    std::optional<Result> result;
    std::optional<std::string> error;
    bool skipped = false;
};

} // namespace

int default_jobs()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return std::max(1, cores / 2);
}

std::string options_text(std::string_view extension, const Options& options, const ConversionSettings& pdf)
{
    return "porcentaje=" + std::to_string(options.percent()) + ";longitud=" + std::to_string(options.min_length()) +
           ";formato=" + std::string(extension) + ";pdf=" + std::string(name_of(pdf.pdf_mode)) +
           ";ocr=" + std::string(name_of(pdf.ocr)) + ";espaciado=" + std::string(name_of(pdf.look.spacing)) +
           ";fondo=" + std::string(name_of(pdf.look.background)) + ";tamano=" + std::string(name_of(pdf.look.size));
}

ArchiveOutcome run_archive(const Inputs& inputs, const fs::path& folder, std::string_view extension,
                           const Options& options, const ConversionSettings& pdf, const ArchiveSettings& settings,
                           const CancelPredicate& cancel, const ProgressCallback& progress)
{
    const Clock::time_point start = Clock::now();
    ArchiveOutcome outcome;
    outcome.skipped = inputs.skipped.size();

    std::vector<const Input*> mine;
    for (const Input& input : inputs.documents)
        if (in_shard(input.key, settings.shard)) mine.push_back(&input);

    const std::string options_line = options_text(extension, options, pdf);
    const std::set<std::string> done = settings.resume && settings.report ? done_in(*settings.report)
                                                                          : std::set<std::string>();
    std::optional<ReportFile> record_file;
    if (settings.report) record_file.emplace(*settings.report);

    const int jobs = std::clamp(settings.jobs > 0 ? settings.jobs : default_jobs(), 1, 64);
    pdf_runner_settings().jobs = jobs;

    // Documents whose results would take the same name go one after the
    // other in the order of the list, so that names come out the same
    // however many run at once.
    std::vector<std::vector<std::size_t>> units;
    {
        std::map<fs::path, std::size_t> unit_of;
        for (std::size_t i = 0; i < mine.size(); ++i) {
            const fs::path name = proposed_target(mine[i]->source, folder / mine[i]->folder, extension);
            const auto [found, added] = unit_of.try_emplace(name, units.size());
            if (added) units.emplace_back();
            units[found->second].push_back(i);
        }
    }

    std::vector<std::optional<Finished>> finished(mine.size());
    std::atomic<std::size_t> next{0}, ended{0};
    std::atomic<bool> cancelled{false};
    std::mutex progress_mutex, cleaned_mutex;
    std::set<fs::path> cleaned;

    const auto convert_one = [&](std::size_t index) {
        const Input& input = *mine[index];
        const Clock::time_point began = Clock::now();
        std::error_code error;
        const std::uintmax_t size = fs::is_regular_file(input.source, error) ? fs::file_size(input.source, error) : 0;
        std::string sha256;
        try {
            if (size > 0 || fs::is_regular_file(input.source, error)) sha256 = ocr::sha256_file(input.source);
        } catch (const std::exception&) {
            sha256.clear(); // unreadable: the conversion says why
        }
        if (!sha256.empty() && done.contains(done_key(input.key, sha256, options_line))) {
            finished[index] = Finished{std::nullopt, std::nullopt, true};
            return;
        }
        const fs::path destination = folder / input.folder;
        {
            // What runs killed before left in this folder goes first.
            const std::lock_guard lock(cleaned_mutex);
            if (cleaned.insert(destination).second && !input.folder.empty() && fs::is_directory(destination, error))
                remove_leftovers(destination);
        }
        BatchResult batch;
        if (!fs::create_directories(destination, error) && !fs::is_directory(destination, error)) {
            batch.errors.emplace_back(input.source, "No se pudo crear la carpeta de destino " + destination.string() + ".");
        } else {
            batch = convert_batch({input.source}, destination, extension, options, cancel, {}, pdf);
        }
        if (batch.cancelled) {
            cancelled = true;
            return;
        }
        Finished end;
        nlohmann::ordered_json line{{"source", input.source.string()}, {"key", input.key}, {"size", size},
                                    {"sha256", sha256},              {"options", options_line}};
        if (!batch.completed.empty()) {
            const Result& result = batch.completed.front();
            line["target"] = result.target.string();
            line["state"] = std::string(name_of(result.state));
            line["words"] = result.words;
            line["warnings"] = result.warnings;
            if (lower_suffix(input.source) == ".pdf") {
                line["pages"] = result.pages;
                line["ocr_pages"] = result.ocr_pages;
            }
            end.result = result;
        } else {
            const std::string message = batch.errors.empty() ? std::string("Error desconocido.") : batch.errors.front().second;
            line["state"] = "error";
            line["message"] = message;
            end.error = message;
        }
        line["seconds"] = std::round(std::chrono::duration<double>(Clock::now() - began).count() * 100) / 100;
        if (record_file) record_file->append(line);
        finished[index] = std::move(end);
    };

    const auto work = [&] {
        for (std::size_t unit = next++; unit < units.size(); unit = next++) {
            for (const std::size_t index : units[unit]) {
                if (cancelled || (cancel && cancel())) {
                    cancelled = true;
                    return;
                }
                convert_one(index);
                const std::size_t count = ++ended;
                const std::lock_guard lock(progress_mutex);
                report(progress, int(count * 100 / std::max<std::size_t>(1, mine.size())));
            }
        }
    };
    std::vector<std::jthread> threads;
    for (int i = 1; i < std::min<int>(jobs, int(units.size())); ++i) threads.emplace_back(work);
    work();
    threads.clear();

    for (const auto& [path, message] : inputs.errors) outcome.batch.errors.emplace_back(path, message);
    for (std::size_t i = 0; i < mine.size(); ++i) {
        if (!finished[i]) continue;
        const Finished& end = *finished[i];
        if (end.skipped) {
            ++outcome.skipped;
        } else if (end.result) {
            ++outcome.converted;
            if (end.result->state != ResultState::Ok) ++outcome.with_warnings;
            outcome.batch.completed.push_back(*end.result);
        } else {
            outcome.batch.errors.emplace_back(mine[i]->source, *end.error);
        }
    }
    outcome.failed = outcome.batch.errors.size();
    outcome.batch.cancelled = cancelled || (cancel && cancel());
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return outcome;
}

} // namespace vorlin::cli
