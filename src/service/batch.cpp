#include "service/batch.h"

#include "core/errors.h"
#include "core/paths.h"
#include "core/states.h"
#include "ocr/integrity.h"
#include "service/batch_journal.h"
#include "service/pdf_job_runner.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace vorlin {
namespace {

using Clock = std::chrono::steady_clock;

// One document's end: what its step made, or left out as done before.
struct Finished {
    std::vector<Result> results;
    std::vector<std::string> errors;
    bool skipped = false;
};

// The real step: each source into `folder` under a free name.
BatchResult convert_each(const std::vector<fs::path>& sources, const fs::path& folder, std::string_view extension,
                         const Options& options, const CancelPredicate& cancel, const ProgressCallback& progress,
                         const ConversionSettings& settings)
{
    BatchResult batch;
    for (const fs::path& source : sources) {
        try {
            batch.completed.push_back(convert_into(source, folder, extension, options, cancel, progress, settings));
        } catch (const Cancelled&) {
            batch.cancelled = true;
            break;
        } catch (const std::exception& error) {
            // Recorded against this document; the batch goes on.
            batch.errors.emplace_back(source, user_message(error));
        }
    }
    return batch;
}

// The documents taken in turns: one after another in the list's order with
// one worker; with more, those whose results would take the same name in
// one turn, in the list's order.
std::vector<std::vector<std::size_t>> turns_of(const Batch& batch, const std::vector<std::size_t>& mine, int workers)
{
    std::vector<std::vector<std::size_t>> turns;
    if (workers == 1) {
        for (const std::size_t index : mine) turns.push_back({index});
        return turns;
    }
    std::map<fs::path, std::size_t> turn_of;
    for (const std::size_t index : mine) {
        const BatchInput& input = batch.inputs.documents[index];
        const fs::path name = proposed_target(input.source, batch.folder / input.folder, batch.extension);
        const auto [found, added] = turn_of.try_emplace(name, turns.size());
        if (added) turns.emplace_back();
        turns[found->second].push_back(index);
    }
    return turns;
}

} // namespace

int default_workers()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return std::max(1, cores / 2);
}

std::string options_text(std::string_view extension, const Options& options, const ConversionSettings& settings)
{
    return "porcentaje=" + std::to_string(options.percent()) + ";longitud=" + std::to_string(options.min_length()) +
           ";formato=" + std::string(extension) + ";pdf=" + std::string(name_of(settings.pdf_mode)) +
           ";ocr=" + std::string(name_of(settings.ocr)) + ";espaciado=" + std::string(name_of(settings.look.spacing)) +
           ";fondo=" + std::string(name_of(settings.look.background)) +
           ";tamano=" + std::string(name_of(settings.look.size));
}

BatchOutcome run_batch(const Batch& batch, const BatchEvents& events, const CancelPredicate& cancel,
                       const BatchStep& step)
{
    const Clock::time_point start = Clock::now();
    const std::vector<BatchInput>& documents = batch.inputs.documents;
    const BatchStep convert = step ? step : BatchStep(convert_each);
    BatchOutcome outcome;
    for (const SkippedInput& file : batch.inputs.skipped)
        if (in_shard(file.key, batch.shard)) outcome.skipped_files.push_back(file);
    outcome.skipped = outcome.skipped_files.size();

    std::vector<std::size_t> mine;
    for (std::size_t i = 0; i < documents.size(); ++i)
        if (in_shard(documents[i].key, batch.shard)) mine.push_back(i);

    const std::string options_line = options_text(batch.extension, batch.options, batch.settings);
    const std::set<std::string> done =
        batch.resume && batch.journal ? done_in(*batch.journal) : std::set<std::string>();
    std::optional<JournalFile> journal;
    if (batch.journal) journal.emplace(*batch.journal);
    if (journal) {
        // A skipped file is recorded without a hash: its line never stands
        // for a document done, and a run taken up finds it by that key.
        for (const SkippedInput& file : outcome.skipped_files) {
            if (done.contains(done_key(file.key, "", options_line))) continue;
            std::error_code error;
            const std::uintmax_t size = fs::is_regular_file(file.source, error) ? fs::file_size(file.source, error) : 0;
            journal->append(nlohmann::ordered_json{{"source", file.source.string()},
                                                   {"key", file.key},
                                                   {"size", error ? 0 : size},
                                                   {"sha256", ""},
                                                   {"options", options_line},
                                                   {"state", "skipped"},
                                                   {"message", file.reason},
                                                   {"seconds", 0}});
        }
    }

    const int workers = std::clamp(batch.workers > 0 ? batch.workers : default_workers(), 1, 64);
    // As many PDF jobs at once as documents, set before the first job; left
    // alone for one worker, whose batch may run beside the window's preview.
    if (workers > 1) pdf_runner_settings().jobs = workers;
    const std::vector<std::vector<std::size_t>> turns = turns_of(batch, mine, workers);

    std::vector<std::optional<Finished>> finished(documents.size());
    std::atomic<std::size_t> next{0}, ended{0};
    std::atomic<bool> cancelled{false};
    std::mutex events_mutex, cleaned_mutex;
    std::set<fs::path> cleaned;
    const auto tell = [&events_mutex](const auto& event, const auto&... values) {
        if (!event) return;
        const std::lock_guard lock(events_mutex);
        event(values...);
    };

    const auto convert_one = [&](std::size_t index) {
        const BatchInput& input = documents[index];
        const Clock::time_point began = Clock::now();
        std::error_code error;
        std::uintmax_t size = 0;
        std::string sha256;
        if (journal) {
            size = fs::is_regular_file(input.source, error) ? fs::file_size(input.source, error) : 0;
            try {
                if (size > 0 || fs::is_regular_file(input.source, error)) sha256 = ocr::sha256_file(input.source);
            } catch (const std::exception&) {
                sha256.clear(); // unreadable: the conversion says why
            }
            if (!sha256.empty() && done.contains(done_key(input.key, sha256, options_line))) {
                finished[index] = Finished{{}, {}, true};
                tell(events.skipped, index);
                return;
            }
        }
        tell(events.started, index);
        const fs::path destination = batch.folder / input.folder;
        {
            // What runs killed before left in this folder goes first.
            const std::lock_guard lock(cleaned_mutex);
            if (cleaned.insert(destination).second && !input.folder.empty() && fs::is_directory(destination, error))
                remove_leftovers(destination);
        }
        BatchResult made;
        std::error_code made_error;
        if ((batch.make_folders || !input.folder.empty()) && !fs::create_directories(destination, made_error) &&
            !fs::is_directory(destination, error)) {
            const std::string sentence = "No se pudo crear la carpeta de destino " + destination.string() + ".";
            // A disk that refused it is said so.
            const int code = system_errno(std::system_error(made_error));
            made.errors.emplace_back(input.source, refused_by_disk(code)
                                                       ? DiskRefusal(code, Disk::Destination, made_error.message(), sentence).what()
                                                       : sentence);
        } else {
            ProgressCallback progress;
            if (events.progress) progress = [&tell, &events, index](int value) { tell(events.progress, index, value); };
            made = convert({input.source}, destination, batch.extension, batch.options, cancel, progress,
                           batch.settings);
        }
        for (const Result& result : made.completed) tell(events.finished, index, result);
        for (const auto& [source, message] : made.errors) tell(events.failed, index, message);
        Finished end;
        for (const Result& result : made.completed) end.results.push_back(result);
        for (const auto& [source, message] : made.errors) end.errors.push_back(message);
        if (made.cancelled) {
            // Nothing is recorded of a document stopped part-way.
            cancelled = true;
            finished[index] = std::move(end);
            tell(events.cancelled, index);
            return;
        }
        if (journal) {
            nlohmann::ordered_json line{{"source", input.source.string()}, {"key", input.key}, {"size", size},
                                        {"sha256", sha256},              {"options", options_line}};
            if (!made.completed.empty()) {
                const Result& result = made.completed.front();
                line["target"] = result.target.string();
                line["state"] = std::string(name_of(result.state));
                line["words"] = result.words;
                line["warnings"] = result.warnings;
                if (lower_suffix(input.source) == ".pdf") {
                    line["pages"] = result.pages;
                    line["ocr_pages"] = result.ocr_pages;
                }
            } else {
                line["state"] = "error";
                line["message"] = made.errors.empty() ? std::string("Error desconocido.") : made.errors.front().second;
            }
            line["seconds"] = std::round(std::chrono::duration<double>(Clock::now() - began).count() * 100) / 100;
            journal->append(line);
        }
        finished[index] = std::move(end);
    };

    const auto work = [&] {
        for (std::size_t turn = next++; turn < turns.size(); turn = next++) {
            for (const std::size_t index : turns[turn]) {
                if (cancelled || (cancel && cancel())) {
                    cancelled = true;
                    return;
                }
                convert_one(index);
                const std::size_t count = ++ended;
                tell(events.ended, index, count, mine.size());
            }
        }
    };
    // A failure no document owns (the journal cannot be written, an event
    // handler throws) stops every worker and leaves run_batch once they all
    // have ended, from whichever thread it came.
    std::mutex failure_lock;
    std::exception_ptr failure;
    const auto guarded = [&] {
        try {
            work();
        } catch (...) {
            const std::lock_guard hold(failure_lock);
            if (!failure) failure = std::current_exception();
            cancelled = true;
        }
    };
    {
        std::vector<std::jthread> threads;
        for (int i = 1; i < std::min<int>(workers, int(turns.size())); ++i) threads.emplace_back(guarded);
        guarded();
    }
    if (failure) std::rethrow_exception(failure);

    for (const auto& [path, message] : batch.inputs.errors) outcome.batch.errors.emplace_back(path, message);
    for (const std::size_t i : mine) {
        if (!finished[i]) continue;
        const Finished& end = *finished[i];
        if (end.skipped) {
            ++outcome.skipped;
            continue;
        }
        for (const Result& result : end.results) {
            ++outcome.converted;
            if (result.state != ResultState::Ok) ++outcome.with_warnings;
            outcome.batch.completed.push_back(result);
        }
        for (const std::string& message : end.errors) outcome.batch.errors.emplace_back(documents[i].source, message);
    }
    outcome.failed = outcome.batch.errors.size();
    outcome.batch.cancelled = cancelled || (cancel && cancel());
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return outcome;
}

BatchResult convert_batch(const std::vector<fs::path>& sources, const fs::path& folder, std::string_view extension,
                          const Options& options, const CancelPredicate& cancel, const ProgressCallback& progress,
                          const ConversionSettings& pdf)
{
    Batch batch;
    batch.inputs = named_inputs(sources);
    batch.folder = folder;
    batch.extension = extension;
    batch.options = options;
    batch.settings = pdf;
    BatchEvents events;
    if (progress) {
        const std::size_t n = sources.size();
        events.progress = [&progress, n](std::size_t i, int value) {
            progress(static_cast<int>((i * 100 + static_cast<std::size_t>(value)) / n));
        };
    }
    return run_batch(batch, events, cancel).batch;
}

} // namespace vorlin
