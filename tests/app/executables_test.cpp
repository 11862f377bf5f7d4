// What the programs load: PDFium and qpdf are the worker's alone
// (vorlin-pdf-worker); the desktop program, its module and the converter
// neither need them nor map them, and still read PDFs through the worker.

#include "core/process.h"
#include "support/pdf_fixture.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <vector>

extern char** environ;

namespace vorlin {
namespace {

namespace fs = std::filesystem;

// The libraries an ELF file names as needed (its DT_NEEDED entries).
std::vector<std::string> needed_libraries(const fs::path& file)
{
    const ProcessResult read = run_process({{VORLIN_READELF, "-d", file.string()}, std::nullopt, true});
    EXPECT_EQ(read.status, 0) << file;
    std::vector<std::string> names;
    const std::regex entry(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
    for (std::sregex_iterator it(read.output.begin(), read.output.end(), entry), end; it != end; ++it)
        names.push_back((*it)[1]);
    return names;
}

bool names_pdf_library(const std::string& text)
{
    return text.find("libpdfium") != std::string::npos || text.find("libqpdf") != std::string::npos;
}

struct Program {
    const char* name;
    const char* file;
};

TEST(Executables, OnlyTheWorkerNeedsPdfiumOrQpdf)
{
    std::vector<Program> programs = {{"vorlin-convert", VORLIN_CONVERT_EXE}};
#ifdef VORLIN_READER_EXE
    programs.push_back({"vorlin-reader", VORLIN_READER_EXE});
    programs.push_back({"libvorlin-desktop.so", VORLIN_DESKTOP_MODULE});
#endif
    for (const Program& program : programs) {
        const std::vector<std::string> names = needed_libraries(program.file);
        EXPECT_FALSE(names.empty()) << program.name << ": no needed library read";
        for (const std::string& name : names)
            EXPECT_FALSE(names_pdf_library(name)) << program.name << " needs " << name;
    }
    // The same reading finds them where they are.
    std::string worker;
    for (const std::string& name : needed_libraries(VORLIN_PDF_WORKER_EXE)) worker += name + " ";
    EXPECT_NE(worker.find("libpdfium"), std::string::npos) << worker;
    EXPECT_NE(worker.find("libqpdf"), std::string::npos) << worker;
}

// The loader's traces of a run of `argv` (LD_DEBUG=libs), one per process,
// by process id; the run's exit status.
struct Traces {
    int status = -1;
    std::string own;                 // the started program's
    std::vector<std::string> others; // its children's
};

Traces traced_run(const test::TempDir& dir, std::vector<std::string> argv, std::vector<std::string> extra = {})
{
    const fs::path folder = dir / "ld";
    fs::create_directory(folder);
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::strncmp(*entry, "LD_DEBUG", 8) != 0) environment.emplace_back(*entry);
    environment.push_back("LD_DEBUG=libs");
    environment.push_back("LD_DEBUG_OUTPUT=" + (folder / "ld").string());
    environment.insert(environment.end(), extra.begin(), extra.end());
    Traces traces;
    const auto pid = static_cast<pid_t>(test::spawn_quiet(std::move(argv), environment));
    if (pid <= 0) return traces;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) traces.status = WEXITSTATUS(status);
    const fs::path own = folder / ("ld." + std::to_string(pid));
    for (const auto& trace : fs::directory_iterator(folder))
        (trace.path() == own ? traces.own : traces.others.emplace_back()) = test::read_file(trace.path());
    return traces;
}

bool any_maps_pdfium(const std::vector<std::string>& traces)
{
    return std::any_of(traces.begin(), traces.end(),
                       [](const std::string& trace) { return trace.find("libpdfium") != std::string::npos; });
}

// A conversion of a PDF: the converter's process maps neither library (not
// even later, by dlopen), the worker it started maps PDFium, and the
// document is converted.
TEST(Executables, TheConverterReadsAPdfWithoutMappingPdfium)
{
    test::TempDir dir;
    const fs::path source = dir.write("documento.pdf", test::page_pdf("BT /F1 24 Tf 10 40 Td (Hola mundo) Tj ET"));
    const Traces traces = traced_run(dir, {VORLIN_CONVERT_EXE, "-o", (dir / "salida.txt").string(), source.string()});
    EXPECT_EQ(traces.status, 0);
    EXPECT_NE(test::read_file(dir / "salida.txt").find("Hola mundo"), std::string::npos);
    EXPECT_NE(traces.own.find("libstdc++"), std::string::npos) << "the loader's trace is there";
    EXPECT_FALSE(names_pdf_library(traces.own));
    EXPECT_TRUE(any_maps_pdfium(traces.others));
}

#ifdef VORLIN_READER_EXE
// The desktop process with its module loaded, through the self-check's PDF
// conversions, OCR and read-backs: its workers map PDFium, it never does.
TEST(Executables, TheDesktopProcessRunsItsSelfCheckWithoutMappingPdfium)
{
    test::TempDir dir;
    const Traces traces = traced_run(
        dir, {VORLIN_READER_EXE, "--smoke-test", "--smoke-report", (dir / "smoke.json").string()},
        {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(traces.status, 0);
    EXPECT_NE(test::read_file(dir / "smoke.json").find("\"pdf_preserve\": \"ok\""), std::string::npos);
    EXPECT_NE(traces.own.find("libvorlin-desktop"), std::string::npos) << "the module is loaded";
    EXPECT_FALSE(names_pdf_library(traces.own));
    EXPECT_TRUE(any_maps_pdfium(traces.others));
}
#endif

} // namespace
} // namespace vorlin
