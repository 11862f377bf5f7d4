#pragma once

// Every PDF is read in a worker process (vorlin-pdf-worker JOB, the program
// beside the running executable): the runner writes the job, starts the
// worker, follows its progress, reads its report and can kill it (with the
// OCR engine it started) at any moment. Jobs run one at a time per process
// (the command line may allow more, each worker in its own job folder);
// their OCR page cache lives in a session folder that lasts as long as the
// process.

#include "core/errors.h"
#include "core/limits.h"
#include "core/pdf_job_protocol.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorlin {


// The worker program (vorlin-pdf-worker beside the running executable when
// unset; it gets the job file as its one argument), the time limit of a job
// (only tests change these two) and how many jobs may run at once (the
// command line's --trabajos; set before the first job).
struct PdfRunnerSettings {
    std::optional<std::filesystem::path> program;
    std::chrono::milliseconds limit = PDF_JOB_LIMIT;
    int jobs = 1;
};
PdfRunnerSettings& pdf_runner_settings();

// The worker program that is started: the settings' program, else
// vorlin-pdf-worker beside the running executable.
std::filesystem::path pdf_worker_program();

// How far a job has come, each time it moves: its pages done and in all,
// whether the page at work is recognised, and (for a reading, when asked)
// the text of the pages done, UTF-8.
struct PdfPages {
    int done = 0;
    int pages = 0;
    bool ocr = false;
    std::string text;
};
using PagesCallback = std::function<void(const PdfPages&)>;

// Runs one job in a worker and returns its result. Throws Cancelled, a
// ConversionError with the worker's or the runner's message, or the plain
// failure of a report that is no JSON, a worker that cannot start or a
// session folder that cannot be made.
// `pages`, when given, hears of every page done (with its text for a
// reading) and of the page at work.
PdfJobResult pdf_job(const PdfJob& job, const CancelPredicate& cancel = {}, const ProgressCallback& progress = {},
                     const PagesCallback& pages = {});

// The session cache folder, once the first job has made it.
std::optional<std::filesystem::path> session_cache_folder();

// Removes the session folders of ended processes that are over a day old.
void clean_orphans();

} // namespace vorlin
