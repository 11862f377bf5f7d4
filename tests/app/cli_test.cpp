#include "app/convert_cli.h"
#include "app/interrupt.h"
#include "run_captured.h"

#include "support/epub_fixture.h"
#include "support/pdf_fixture.h"
#include "support/processes.h"
#include "support/synthetic_page.h"
#include "support/temp_dir.h"
#include "core/process.h"
#include "archive/zip.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace vorlin::cli {
namespace {

std::vector<std::string_view> words(std::initializer_list<std::string_view> list) { return list; }

TEST(CliParse, AcceptedCommandLines)
{
    const Command a = parse(words({"--porc=55", "-m", "3", "--modo", "lectura", "--ocr=forzar", "-d", "out", "x.txt",
                                   "--json", "-fhtml", "--", "-raro.md"}));
    EXPECT_EQ(a.options, Options(55, 3));
    EXPECT_EQ(a.pdf.pdf_mode, PdfMode::Reading);
    EXPECT_EQ(a.pdf.ocr, OcrPolicy::Force);
    EXPECT_EQ(a.folder, fs::path("out"));
    EXPECT_EQ(a.extension, ".html");
    EXPECT_TRUE(a.json);
    EXPECT_EQ(a.inputs, (std::vector<fs::path>{"x.txt", "-raro.md"}));

    const Command b = parse(words({"a.docx", "-o", "b.pdf"}));
    EXPECT_EQ(b.output, fs::path("b.pdf"));
    EXPECT_EQ(b.options, DEFAULT_OPTIONS);
    EXPECT_EQ(b.pdf.pdf_mode, PdfMode::Preserve);
    EXPECT_EQ(b.pdf.ocr, OcrPolicy::Auto);
    EXPECT_EQ(parse(words({"a", "-d", ".", "-f", "original"})).extension, ".original");
    EXPECT_EQ(b.pdf.look, ReadingStyle{});

    // The reading style, each value by its stated name.
    struct Look {
        std::vector<std::string_view> args;
        ReadingStyle look;
    };
    const Look looks[] = {
        {{"--espaciado=amplio"}, {Spacing::Wide, Background::White, TextSize::Normal}},
        {{"--espaciado", "muy-amplio", "--fondo=melocoton"}, {Spacing::Wider, Background::Peach, TextSize::Normal}},
        {{"--fondo=crema", "--tamano=grande"}, {Spacing::Normal, Background::Cream, TextSize::Large}},
        {{"--fondo=naranja", "--tamano=muy-grande"}, {Spacing::Normal, Background::Orange, TextSize::Larger}},
        {{"--fondo=amarillo", "--espaciado=normal", "--tamano=normal"}, {Spacing::Normal, Background::Yellow, TextSize::Normal}},
        {{"--fondo=blanco"}, {}},
    };
    for (const Look& l : looks) {
        std::vector<std::string_view> args = l.args;
        args.insert(args.end(), {"a.txt", "-o", "a.pdf"});
        EXPECT_EQ(parse(args).pdf.look, l.look) << args.front();
    }
    EXPECT_TRUE(parse(words({"--ayuda"})).help);
    EXPECT_TRUE(parse(words({"--h"})).help); // unambiguous prefix of --help
}

TEST(CliParse, UsageErrors)
{
    const std::vector<std::vector<std::string_view>> cases = {
        {},
        {"a.txt"},
        {"a.txt", "-o", "b.docx", "-d", "."},
        {"a.txt", "b.txt", "-o", "c.docx"},
        {"a.txt", "-o", "c.docx", "-f", "txt"},
        {"a.txt", "-d", ".", "--porcentaje", "80"},
        {"a.txt", "-d", ".", "--longitud-minima", "0"},
        {"a.txt", "-d", ".", "-p", "4x"},
        {"a.txt", "-d", ".", "--formato", "rtf"},
        {"a.txt", "-d", ".", "--ocr", "siempre"},
        {"a.txt", "-d", ".", "--json=1"},
        {"a.txt", "-d"},
        {"a.txt", "-x"},
        {"a.txt", "--desconocida"},
        {"a.txt", "-d", ".", "--=x"}, // a prefix of every option
        {"a.txt", "-d", ".", "--espaciado=doble"},
        {"a.txt", "-d", ".", "--fondo=azul"},
        {"a.txt", "-d", ".", "--fondo=melocotón"}, // the stated names are ASCII
        {"a.txt", "-d", ".", "--tamano=enorme"},
        {"a.txt", "-d", ".", "--tamano"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (auto arg : args) joined += std::string(arg) + " ";
        SCOPED_TRACE(joined);
        EXPECT_THROW(parse(args), UsageError);
    }
}

// What a line that cannot run says, in the line's order.
TEST(CliParse, UsageSentences)
{
    const std::pair<std::vector<std::string_view>, std::string> cases[] = {
        {{"a.txt", "-d", ".", "--=x"}, "La opción -- es ambigua."},
        {{"a.txt", "--r"}, "La opción --r es ambigua."},
        {{"a.txt", "--desconocida"}, "Opción desconocida: --desconocida."},
        {{"a.txt", "-x"}, "Opción desconocida: -x."},
        {{"a.txt", "-rx"}, "Opción desconocida: -rx."},
        {{"a.txt", "-d"}, "La opción --carpeta necesita un valor."},
        {{"a.txt", "--json=1"}, "La opción --json no admite valor."},
        {{"a.txt", "-p", "4x", "--desconocida"}, "La opción --porcentaje necesita un número entero."},
        {{"a.txt", "--desconocida", "-p", "4x"}, "Opción desconocida: --desconocida."},
        {{"a.txt", "-d", ".", "--fondo=azul"}, "Valor no válido para --fondo: «azul»."},
    };
    for (const auto& [args, sentence] : cases) {
        try {
            parse(args);
            ADD_FAILURE() << sentence;
        } catch (const UsageError& error) {
            EXPECT_EQ(error.what(), sentence);
        }
    }
}

// A book and back: emphasis in, then out again with --quitar-enfasis, which
// gives back every entry's bytes.
TEST(CliRun, ABookAndBackAgain)
{
    test::TempDir dir;
    test::BookSpec spec;
    spec.documents.push_back({"cap2.xhtml", test::xhtml("<p>Érase una vez</p>")});
    const fs::path source = dir / "libro.epub";
    test::write_raw_zip(source, test::book(spec));

    const Captured emphasised = run_captured({source.string(), "-o", (dir / "lectura.epub").string(), "--json"});
    ASSERT_EQ(emphasised.status, OK) << emphasised.err;
    EXPECT_EQ(nlohmann::json::parse(emphasised.out)["words"], 5);
    const Captured back = run_captured({"--quitar-enfasis", (dir / "lectura.epub").string(), "-o", (dir / "original.epub").string()});
    ASSERT_EQ(back.status, OK) << back.err;
    const ZipReader original(source), restored(dir / "original.epub"), reading(dir / "lectura.epub");
    for (const ZipEntry& entry : original.entries()) {
        EXPECT_EQ(restored.read(*restored.find(entry.name)), original.read(entry)) << entry.name;
        if (entry.name.ends_with(".xhtml")) {
            EXPECT_NE(reading.read(*reading.find(entry.name)), original.read(entry)) << entry.name;
        }
    }
    // Only a book, only into a book, only with -o.
    const auto text = dir.write("a.txt", "hola");
    EXPECT_EQ(run_captured({"--quitar-enfasis", text.string(), "-o", (dir / "b.epub").string()}).status, FAILED);
    EXPECT_EQ(run_captured({"--quitar-enfasis", source.string(), "-d", dir.path().string()}).status, USAGE);
    EXPECT_EQ(run_captured({text.string(), "-o", (dir / "c.epub").string()}).status, FAILED);
    EXPECT_EQ(run_captured({source.string(), "-d", dir.path().string(), "-f", "epub"}).status, OK);
    EXPECT_TRUE(fs::exists(dir / "libro_vorlin.epub"));
}

TEST(CliRun, ExitStatusesAndJson)
{
    test::TempDir dir;
    const auto text = dir.write("a.txt", "La información");
    const auto target = (dir / "a.docx").string();

    const Captured one = run_captured({text, "-o", target, "--json"});
    EXPECT_EQ(one.status, OK) << one.err;
    const auto json = nlohmann::json::parse(one.out);
    EXPECT_EQ(json["target"], target);
    EXPECT_EQ(json["words"], 2);
    EXPECT_EQ(json["state"], "ok");

    // Non-ASCII names and warnings are escaped: the JSON is ASCII only.
    const auto accented = dir.write("año.md", "# Año");
    const Captured escaped = run_captured({accented, "-o", (dir / "año.txt").string(), "--json"});
    EXPECT_EQ(escaped.status, OK) << escaped.err;
    EXPECT_TRUE(std::all_of(escaped.out.begin(), escaped.out.end(), [](char c) { return (c & 0x80) == 0; }));
    EXPECT_NE(escaped.out.find("a\\u00f1o.txt"), std::string::npos) << escaped.out;
    EXPECT_EQ(nlohmann::json::parse(escaped.out)["warnings"][1],
              "TXT no conserva negritas ni diseño; solo texto del cuerpo y tablas.");
    EXPECT_EQ(nlohmann::json::parse(escaped.out)["state"], "warnings");

    const Captured again = run_captured({text, "-o", target});
    EXPECT_EQ(again.status, FAILED);
    EXPECT_NE(again.err.find("El destino ya existe. Elige otro nombre para conservar ambos archivos."), std::string::npos);

    const Captured batch = run_captured({text, (dir / "missing.txt").string(), "-d", dir.path().string(), "--json"});
    EXPECT_EQ(batch.status, FAILED);
    const auto batch_json = nlohmann::json::parse(batch.out);
    EXPECT_EQ(batch_json["completed"].size(), 1u);
    EXPECT_EQ(batch_json["completed"][0]["target"], (dir / "a_vorlin.docx").string());
    EXPECT_EQ(batch_json["errors"][0]["message"], "El archivo no existe.");
    EXPECT_NE(batch.err.find((dir / "missing.txt").string() + ": El archivo no existe.\n"), std::string::npos)
        << batch.err;
    EXPECT_EQ(batch_json["cancelled"], false);

    EXPECT_EQ(run_captured({text, "-d", dir.path().string(), "-f", "txt"}).status, OK);
    EXPECT_TRUE(fs::exists(dir / "a_vorlin.txt"));

    const Captured usage = run_captured({"--porcentaje", "90", text, "-d", "."});
    EXPECT_EQ(usage.status, USAGE);
    EXPECT_NE(usage.err.find("El porcentaje debe estar entre 20 y 70."), std::string::npos);

    const Captured help = run_captured({"--ayuda"});
    EXPECT_EQ(help.status, OK);
    EXPECT_NE(help.out.find("Uso: vorlin-convert"), std::string::npos);
}

// Only the worker program runs a job, given exactly its job file; to the
// converter `--pdf-worker JOB` is an unknown option.
TEST(Dispatch, OnlyExactlyTwoArgumentsMakeAWorker)
{
    test::TempDir dir;
    const auto worker = [](std::vector<std::string> args) {
        args.insert(args.begin(), VORLIN_PDF_WORKER_EXE);
        return run_process({args, std::nullopt, true, std::chrono::seconds(60)});
    };
    EXPECT_EQ(worker({}).status, USAGE);
    EXPECT_EQ(worker({"a", "b"}).status, USAGE);
    const ProcessResult missing = worker({(dir / "job.json").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.output.empty());
    EXPECT_NE(test::read_file(dir / "report.json").find("No se pudo analizar este PDF."), std::string::npos);
    fs::remove(dir / "report.json");

    EXPECT_EQ(run_captured({"--pdf-worker", (dir / "job.json").string()}).status, USAGE);
    EXPECT_FALSE(fs::exists(dir / "report.json"));
}

TEST(InterruptGuard, TurnsSignalsIntoRequestsWhileAlive)
{
    {
        InterruptGuard guard;
        EXPECT_FALSE(guard.requested());
        std::raise(SIGINT);
        EXPECT_TRUE(guard.requested());
    }
    EXPECT_EQ(std::signal(SIGINT, SIG_DFL), SIG_DFL);
}

// Ctrl+C in the middle of a batch: finished results stay, nothing half-made
// remains, status 130.
TEST(CliProcess, InterruptCancelsTheBatch)
{
    test::TempDir dir;
    std::string prose;
    // About 76,000 words: under the word limit of one text.
    while (prose.size() < 400'000) prose += "En un lugar de la Mancha, de cuyo nombre no quiero acordarme.\n";
    std::vector<std::string> args = {VORLIN_CONVERT_EXE, "-d", (dir / "out").string()};
    for (int i = 0; i < 40; ++i) args.push_back(dir.write("t" + std::to_string(i) + ".txt", prose).string());
    fs::create_directory(dir / "out");
    const pid_t pid = static_cast<pid_t>(test::spawn_quiet(args));
    ASSERT_GT(pid, 0);

    const auto published = [&] {
        return std::count_if(fs::directory_iterator(dir / "out"), fs::directory_iterator(),
                             [](const auto& e) { return !e.path().filename().string().starts_with("."); });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (published() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), CANCELLED);
    const auto finished = published();
    EXPECT_GE(finished, 1);
    EXPECT_LT(finished, 40);
    for (const auto& entry : fs::directory_iterator(dir / "out"))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".vorlin-"));
}

int exit_status(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A run killed while it reads a scan leaves its OCR session (and its work
// folder) behind: the next run removes both, whatever it converts.
TEST(CliProcess, TheNextRunRemovesWhatAKilledRunLeft)
{
    test::TempDir dir;
    test::write_scan_pdf(dir / "escaneo.pdf", 6);
    fs::create_directory(dir / "tmp");
    const std::vector<std::string> environment = environment_with("TMPDIR", (dir / "tmp").string());
    const auto killed = static_cast<pid_t>(
        test::spawn_quiet({VORLIN_CONVERT_EXE, "-d", dir.path().string(), (dir / "escaneo.pdf").string()}, environment));
    ASSERT_GT(killed, 0);
    ASSERT_TRUE(test::wait_for_recognition(killed));
    kill(killed, SIGKILL);
    waitpid(killed, nullptr, 0);
    const auto left = [&](const fs::path& folder, std::string_view prefix) {
        return std::count_if(fs::directory_iterator(folder), fs::directory_iterator(), [&](const auto& entry) {
            return entry.path().filename().string().starts_with(prefix);
        });
    };
    ASSERT_EQ(left(dir / "tmp", "vorlin-ocr-session-"), 1);
    // Its work folder, and the claim on the result's name.
    ASSERT_EQ(left(dir.path(), ".vorlin-claim-"), 1);
    ASSERT_EQ(left(dir.path(), ".vorlin-"), 2);

    const auto next = static_cast<pid_t>(
        test::spawn_quiet({VORLIN_CONVERT_EXE, "-d", dir.path().string(), dir.write("nota.txt", "hola").string()},
                          environment));
    ASSERT_GT(next, 0);
    EXPECT_EQ(exit_status(next), 0);
    EXPECT_EQ(left(dir / "tmp", "vorlin-ocr-session-"), 0);
    EXPECT_EQ(left(dir.path(), ".vorlin-"), 0);
    EXPECT_TRUE(fs::exists(dir / "nota_vorlin.docx"));
}

// Runs at once into one folder, each with a source of the same name: the
// names of the results so far, and whether anything else is there.
struct Folder {
    std::set<std::string> results;
    std::vector<std::string> other;
};

Folder look_into(const fs::path& folder)
{
    Folder seen;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("informe_vorlin"))
            seen.results.insert(name);
        else
            seen.other.push_back(name);
    }
    return seen;
}

// informe_vorlin.docx, informe_vorlin_2.docx, … up to `count` names.
std::set<std::string> first_names(std::size_t count)
{
    std::set<std::string> names;
    for (std::size_t i = 1; i <= count; ++i)
        names.insert(i == 1 ? "informe_vorlin.docx" : "informe_vorlin_" + std::to_string(i) + ".docx");
    return names;
}

// A complete Word package: its data whole, its document part there.
bool whole_result(const fs::path& file)
{
    // As an unzip program reads it: every entry's data against its CRC.
    return test::run_tool("unzip -tq {}", file).starts_with("No errors detected") &&
           test::run_tool("unzip -Z1 {}", file).find("word/document.xml\n") != std::string::npos;
}

// `count` sources named informe.txt, in folders 0, 1, …, and the folder
// "out" their results go to.
void write_same_named_sources(const test::TempDir& dir, int count)
{
    fs::create_directory(dir / "out");
    for (int i = 0; i < count; ++i) {
        fs::create_directory(dir / std::to_string(i));
        dir.write(std::to_string(i) + "/informe.txt", "En un lugar de la Mancha, de cuyo nombre no quiero acordarme.");
    }
}

// One vorlin-convert for each of the `count` sources, all at once, into
// "out"; the runs that could be started.
std::vector<pid_t> start_runs_into_one_folder(const test::TempDir& dir, int count)
{
    std::vector<pid_t> runs;
    for (int i = 0; i < count; ++i) {
        const auto pid = static_cast<pid_t>(test::spawn_quiet(
            {VORLIN_CONVERT_EXE, "-d", (dir / "out").string(), (dir / std::to_string(i) / "informe.txt").string()}));
        if (pid > 0) runs.push_back(pid);
    }
    return runs;
}

// Eight runs at once, fifty times, into one folder: every run converts, and
// the results take the first free names, each once, with nothing else left.
TEST(CliProcess, RunsIntoOneFolderAtOnceTakeFreeNames)
{
    test::TempDir dir;
    constexpr int RUNS = 8, ROUNDS = 50;
    write_same_named_sources(dir, RUNS);
    for (int round = 0; round < ROUNDS; ++round) {
        const std::vector<pid_t> runs = start_runs_into_one_folder(dir, RUNS);
        ASSERT_EQ(runs.size(), std::size_t(RUNS));
        for (const pid_t pid : runs) EXPECT_EQ(exit_status(pid), 0) << "round " << round;
        const Folder seen = look_into(dir / "out");
        ASSERT_EQ(seen.results, first_names(std::size_t(RUNS * (round + 1)))) << "round " << round;
        ASSERT_TRUE(seen.other.empty()) << seen.other.front();
    }
    for (const std::string& name : first_names(RUNS * ROUNDS)) EXPECT_TRUE(whole_result(dir / "out" / name)) << name;
}

// Runs into one folder killed at every kind of moment (before, while and
// after they claim and publish): the survivors convert, every result under
// a result's name is whole, and the next run removes what the killed ones
// left, their claims on names included.
TEST(CliProcess, RunsKilledAtAnyMomentLeaveNoClaimBehind)
{
    test::TempDir dir;
    constexpr int RUNS = 8, ROUNDS = 12;
    write_same_named_sources(dir, RUNS);
    for (int round = 0; round < ROUNDS; ++round) {
        const std::vector<pid_t> runs = start_runs_into_one_folder(dir, RUNS);
        ASSERT_EQ(runs.size(), std::size_t(RUNS));
        // Every other run is killed, each after its own delay.
        for (int i = 0; i < RUNS; i += 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds((round * 7 + i * 3) % 40));
            kill(runs[std::size_t(i)], SIGKILL);
        }
        for (int i = 0; i < RUNS; ++i) {
            int status = 0;
            ASSERT_EQ(waitpid(runs[std::size_t(i)], &status, 0), runs[std::size_t(i)]);
            if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << " run " << i;
            }
        }
        for (const std::string& name : look_into(dir / "out").results)
            ASSERT_TRUE(whole_result(dir / "out" / name)) << name << " in round " << round;
    }
    const auto next = static_cast<pid_t>(test::spawn_quiet(
        {VORLIN_CONVERT_EXE, "-d", (dir / "out").string(), (dir / "0" / "informe.txt").string()}));
    ASSERT_GT(next, 0);
    EXPECT_EQ(exit_status(next), 0);
    const Folder seen = look_into(dir / "out");
    EXPECT_TRUE(seen.other.empty()) << seen.other.front();
    for (const std::string& name : seen.results) EXPECT_TRUE(whole_result(dir / "out" / name)) << name;
}

} // namespace
} // namespace vorlin::cli
