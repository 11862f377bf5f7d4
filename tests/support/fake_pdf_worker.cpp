// A stand-in for the PDF worker: `fake_pdf_worker JOB` behaves
// as the stem of the job's source file says, so the runner's failure paths
// can be driven without a real PDF.
//   ok      progress 10 (page 1 of 2 at work, recognised), a half-written
//           progress file, 40 with the first page's text "Página uno" (and
//           more text appended after it, not yet counted); a success report
//           whose text is the job file itself
//   error   a failure report
//   crash   killed by a signal, no report
//   hang    starts two children, as two OCR engines at once (their pids,
//           one per line, in "child.pid" beside the job's cache), and sleeps
//   garbage a report that is not JSON
//   orphan  starts such children and ends at once, without a report

#include "core/pdf_job_protocol.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

void put(const fs::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    const fs::path job_file = argv[1];
    std::ifstream in(job_file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const auto job = nlohmann::json::parse(text.str()).get<vorlin::PdfJobFile>();
    const std::string mode = job.job.source.stem().string();
    const fs::path& progress = job.progress;
    const fs::path report = job_file.parent_path() / vorlin::REPORT_FILE;

    if (mode == "ok") {
        vorlin::write_progress(progress, {10, 0, 2, true, 0});
        pause_ms(150);
        put(progress, R"({"percent": 4)");
        pause_ms(150);
        const std::string first = "Página uno";
        put(job.folder / vorlin::PAGES_TEXT_FILE, first + "\n\nPágina d");
        vorlin::write_progress(progress, {40, 1, 2, true, first.size()});
        pause_ms(150);
        const vorlin::PdfJobResult result{text.str(), {"Página 1: aviso"}, 7, 1, vorlin::ResultState::Warnings};
        vorlin::write_protocol_file(report, vorlin::PdfJobReport{result, ""});
    } else if (mode == "error") {
        vorlin::write_protocol_file(report,
                                    vorlin::PdfJobReport{std::nullopt, "El PDF está cifrado. Usa una copia sin protección."});
        return 1;
    } else if (mode == "crash") {
        raise(SIGKILL);
    } else if (mode == "hang" || mode == "orphan") {
        std::string pids;
        for (int i = 0; i < 2; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
                _exit(127);
            }
            pids += std::to_string(child) + "\n";
        }
        put(job.cache / ".." / "child.pid", pids);
        if (mode == "hang") pause_ms(300'000);
        return 1;
    } else if (mode == "garbage") {
        put(report, "{no es JSON");
    } else {
        return 1; // anything else: a worker that ends without a report
    }
    return 0;
}
