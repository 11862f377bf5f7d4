#pragma once

// The PDF job's protocol, the one description both sides of the process
// boundary use (and the tests' fake worker): the runner writes the job file,
// the worker writes its progress as it goes and one report at the end, all
// in the job folder. Files are ASCII JSON; the job's members keep the order
// written here.
//
//   job.json      {"source", "output", "operation", "options", "folder",
//                  "cache", "progress", "ocr", "limit"}
//   progress.json {"percent", "done", "pages", "ocr", "text"}, rewritten as
//                 pages are done: the share done (0 to 95), the pages done
//                 and in all, whether the page at work is recognised, and how
//                 many bytes of text.txt hold the pages done
//   text.txt      the text of the pages done, in order (reading jobs only),
//                 only ever appended to
//   report.json   {"status": "ok", "result": {"text", "warnings", "words",
//                  "ocr_pages", "state"}} or {"status": "error", "message"}

#include "core/emphasis.h"
#include "core/states.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlin {

inline constexpr const char* JOB_FILE = "job.json";
inline constexpr const char* PROGRESS_FILE = "progress.json";
inline constexpr const char* PAGES_TEXT_FILE = "text.txt";
inline constexpr const char* REPORT_FILE = "report.json";

// What is asked of the worker.
struct PdfJob {
    std::filesystem::path source;
    std::optional<std::filesystem::path> output; // present: the preserving operation
    Options options{};
    std::optional<long> limit; // code points of text to collect
    OcrPolicy ocr = OcrPolicy::Auto;
};

// The job as the worker reads it: the request and where the runner keeps
// the job's files and the session's OCR cache.
struct PdfJobFile {
    PdfJob job;
    std::filesystem::path folder;   // the job folder; the report is written here
    std::filesystem::path cache;    // the session's OCR cache folder
    std::filesystem::path progress; // the progress file
};

struct PdfJobResult {
    std::string text;
    std::vector<std::string> warnings;
    std::int64_t words = 0;
    int ocr_pages = 0;
    ResultState state = ResultState::Ok;
    int pages = 0; // pages read or preserved
};

// The worker's last word: a result, or the user message of its failure.
struct PdfJobReport {
    std::optional<PdfJobResult> result;
    std::string message;
};

// Conversions for nlohmann::json (found by argument-dependent lookup).
// Reading throws nlohmann::json::exception for a wrong shape and for a state,
// operation or policy that is not one of the stated names. A job may leave
// out "options" (the defaults), "limit" (none) and "ocr" ("auto").
void to_json(nlohmann::ordered_json& json, const PdfJobFile& file);
void from_json(const nlohmann::json& json, PdfJobFile& file);
void to_json(nlohmann::ordered_json& json, const PdfJobResult& result);
void from_json(const nlohmann::json& json, PdfJobResult& result);
void to_json(nlohmann::ordered_json& json, const PdfJobReport& report);
void from_json(const nlohmann::json& json, PdfJobReport& report);

// Writes `value` as one line of ASCII JSON, replacing the file. Throws
// std::filesystem::filesystem_error when it cannot be written whole.
void write_protocol_file(const std::filesystem::path& file, const nlohmann::ordered_json& value);

// The report file, at most MAX_REPORT bytes. Nothing when it is missing or
// too large; throws nlohmann::json::exception when it is not a report.
std::optional<PdfJobReport> read_report(const std::filesystem::path& file);

// How far a worker has come.
struct PdfProgress {
    int percent = 0;        // 0 to 95
    int done = 0;           // pages done
    int pages = 0;          // pages to do; 0 until the first page is opened
    bool ocr = false;       // the page at work has its text recognised
    std::uint64_t text = 0; // bytes of the text file that hold the pages done
    bool operator==(const PdfProgress&) const = default;
};

// The worker's side of the progress file, and the runner's: nothing while
// the file is missing, empty, half-written or out of range.
void write_progress(const std::filesystem::path& file, const PdfProgress& progress);
std::optional<PdfProgress> read_progress(const std::filesystem::path& file);

} // namespace vorlin
