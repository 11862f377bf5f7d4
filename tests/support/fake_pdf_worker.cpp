// A stand-in for the PDF worker: `fake_pdf_worker --pdf-worker JOB` behaves
// as the stem of the job's source file says, so the runner's failure paths
// can be driven without a real PDF.
//   ok      progress 10, an empty progress file, 40; a success report whose
//           text is the job file itself
//   error   a failure report
//   crash   killed by a signal, no report
//   hang    starts a child in its own group (its pid in "child.pid" of the
//           job folder) and sleeps
//   garbage a report that is not JSON
//   orphan  starts such a child and ends at once, without a report

#include <nlohmann/json.hpp>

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
    if (argc != 3) return 2;
    const fs::path job_file = argv[2];
    std::ifstream in(job_file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const nlohmann::json job = nlohmann::json::parse(text.str());
    const std::string mode = fs::path(job.at("source").get<std::string>()).stem().string();
    const fs::path progress = job.at("progress").get<std::string>();
    const fs::path report = job_file.parent_path() / "report.json";

    if (mode == "ok") {
        put(progress, "10");
        pause_ms(150);
        put(progress, "");
        pause_ms(150);
        put(progress, " 40\n");
        pause_ms(150);
        const nlohmann::json result = {{"text", text.str()}, {"warnings", {"Página 1: aviso"}}, {"words", 7},
                                       {"ocr_pages", 1}, {"state", "warnings"}};
        put(report, nlohmann::json{{"status", "ok"}, {"result", result}}.dump(-1, ' ', true));
    } else if (mode == "error") {
        put(report, nlohmann::json{{"status", "error"}, {"message", "El PDF está cifrado. Usa una copia sin protección."}}
                        .dump(-1, ' ', true));
        return 1;
    } else if (mode == "crash") {
        raise(SIGKILL);
    } else if (mode == "hang" || mode == "orphan") {
        const pid_t child = fork();
        if (child == 0) {
            execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
            _exit(127);
        }
        put(job.at("cache").get<std::string>() + "/../child.pid", std::to_string(child));
        if (mode == "hang") pause_ms(300'000);
        return 1;
    } else if (mode == "garbage") {
        put(report, "{no es JSON");
    } else {
        return 1; // anything else: a worker that ends without a report
    }
    return 0;
}
