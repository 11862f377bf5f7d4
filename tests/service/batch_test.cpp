#include "service/batch.h"

#include "service/batch_journal.h"

#include "support/temp_dir.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vorlin {
namespace {

// What a batch told, one line per event (a document's progress once).
struct Told {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::set<std::size_t> moving;

    BatchEvents events()
    {
        BatchEvents events;
        events.started = [this](std::size_t i) { add("started " + std::to_string(i)); };
        events.progress = [this](std::size_t i, int) {
            if (moving.insert(i).second) add("progress " + std::to_string(i));
        };
        events.finished = [this](std::size_t i, const Result& result) {
            add("finished " + std::to_string(i) + " " + result.target.filename().string());
        };
        events.failed = [this](std::size_t i, const std::string& message) {
            add("failed " + std::to_string(i) + " " + message);
        };
        events.cancelled = [this](std::size_t i) { add("cancelled " + std::to_string(i)); };
        events.skipped = [this](std::size_t i) { add("skipped " + std::to_string(i)); };
        events.ended = [this](std::size_t i, std::size_t ended, std::size_t count) {
            add("ended " + std::to_string(i) + " " + std::to_string(ended) + "/" + std::to_string(count));
        };
        return events;
    }
    void add(std::string line)
    {
        // Events never come two at once: taking the lock must always succeed.
        std::unique_lock lock(mutex, std::try_to_lock);
        EXPECT_TRUE(lock.owns_lock()) << line;
        lines.push_back(std::move(line));
    }
};

Batch batch_of(const std::vector<fs::path>& sources, const fs::path& folder, int workers = 1)
{
    Batch batch;
    batch.inputs = named_inputs(sources);
    batch.folder = folder;
    batch.workers = workers;
    return batch;
}

std::size_t lines_in(const fs::path& journal)
{
    std::ifstream in(journal);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

// One worker: each document in turn, started, moving, then finished or
// failed with its sentence, then ended; the outcome in the list's order.
TEST(Batch, EachDocumentIsToldOfInTurn)
{
    test::TempDir in, out;
    const std::vector<fs::path> sources = {in.write("a.txt", "hola mundo"), in / "falta.txt",
                                           in.write("b.md", "otro texto")};
    Told told;
    const BatchOutcome outcome = run_batch(batch_of(sources, out.path()), told.events());
    EXPECT_EQ(told.lines, (std::vector<std::string>{
                              "started 0", "progress 0", "finished 0 a_vorlin.docx", "ended 0 1/3", "started 1",
                              "failed 1 El archivo no existe.", "ended 1 2/3",
                              "started 2", "progress 2", "finished 2 b_vorlin.docx", "ended 2 3/3"}));
    ASSERT_EQ(outcome.batch.completed.size(), 2u);
    EXPECT_EQ(outcome.batch.completed[1].target, out / "b_vorlin.docx");
    ASSERT_EQ(outcome.batch.errors.size(), 1u);
    EXPECT_EQ(outcome.batch.errors[0].first, in / "falta.txt");
    EXPECT_EQ(outcome.converted, 2u);
    EXPECT_EQ(outcome.failed, 1u);
    EXPECT_FALSE(outcome.batch.cancelled);
}

// Documents whose results would take the same name go one after the other
// in the list's order, while the others run beside them: the names come
// out the same however many run at once.
TEST(Batch, NamesThatClashGoInTheListsOrderHoweverManyRunAtOnce)
{
    test::TempDir in, out;
    const std::vector<fs::path> sources = {in / "x.txt", in / "y.txt", in / "x.md", in / "z.txt", in / "x.odt",
                                           in / "w.txt"};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> started;
    const auto begun = [&](const std::string& name) {
        return std::find(started.begin(), started.end(), name) != started.end();
    };
    const BatchStep step = [&](const std::vector<fs::path>& documents, const fs::path&, std::string_view,
                               const Options&, const CancelPredicate&, const ProgressCallback&,
                               const ConversionSettings&) {
        const std::string name = documents.at(0).filename().string();
        std::unique_lock lock(mutex);
        started.push_back(name);
        changed.notify_all();
        if (name == "x.txt") {
            // The other names run meanwhile; x.md waits for this one.
            EXPECT_TRUE(changed.wait_for(lock, std::chrono::minutes(2),
                                         [&] { return begun("y.txt") && begun("z.txt") && begun("w.txt"); }));
            EXPECT_FALSE(begun("x.md"));
        }
        return BatchResult{};
    };
    run_batch(batch_of(sources, out.path(), 4), {}, {}, step);
    std::vector<std::string> clashing;
    for (const std::string& name : started)
        if (name.starts_with("x.")) clashing.push_back(name);
    EXPECT_EQ(clashing, (std::vector<std::string>{"x.txt", "x.md", "x.odt"}));
    EXPECT_EQ(started.size(), sources.size());

    // Real conversions: the same names with one worker and with three.
    for (const char* name : {"a.txt", "b.txt", "a.md", "c.txt"}) in.write(name, "hola mundo");
    std::map<int, std::vector<std::string>> targets;
    for (const int workers : {1, 3}) {
        const fs::path folder = out / std::to_string(workers);
        fs::create_directory(folder);
        const BatchOutcome outcome =
            run_batch(batch_of({in / "a.txt", in / "b.txt", in / "a.md", in / "c.txt"}, folder, workers));
        for (const Result& result : outcome.batch.completed)
            targets[workers].push_back(result.target.filename().string());
    }
    EXPECT_EQ(targets[1], (std::vector<std::string>{"a_vorlin.docx", "b_vorlin.docx", "a_vorlin_2.docx",
                                                    "c_vorlin.docx"}));
    EXPECT_EQ(targets[3], targets[1]);
}

// The keys of what a walk found: documents, then skipped files with their
// reasons.
std::vector<std::string> found(const BatchInputs& inputs)
{
    std::vector<std::string> keys;
    for (const BatchInput& input : inputs.documents) keys.push_back(input.key);
    for (const SkippedInput& file : inputs.skipped) keys.push_back(file.key + " " + file.reason);
    return keys;
}

// A tree that holds the results of an earlier run, a folder whose name
// begins like theirs, files of another type and links of every kind.
struct Tree {
    test::TempDir dir;
    fs::path source = dir / "fuente";
    Tree()
    {
        dir.write("fuente/a.txt", "hola");
        dir.write("fuente/foto.jpg", "JFIF");
        dir.write("fuente/salida/a_vorlin.docx", "resultado de antes");
        dir.write("fuente/salida/sub/b_vorlin.md", "resultado de antes");
        dir.write("fuente/salida2/b.txt", "otro");
        dir.write("fuera.txt", "fuera");
        fs::create_symlink(dir / "fuera.txt", source / "enlace_fuera.txt");
        fs::create_symlink(source / "salida/a_vorlin.docx", source / "enlace_resultado.docx");
        fs::create_symlink(source / "salida2", source / "enlace_carpeta.txt");
        fs::create_symlink(source / "nada.txt", source / "roto.txt");
        fs::create_symlink(source, dir / "alias");
    }
};

const std::string OTHER_TYPE = "Omitido: no es un documento .docx, .epub, .odt, .fodt, .pdf, .txt o .md.";
const std::string LINK_OUT = "Omitido: el enlace lleva fuera de la carpeta.";
const std::string NO_FILE = "Omitido: el enlace no lleva a un archivo.";
const std::string NOT_A_FILE = "Omitido: no es un archivo normal.";

// Each skipped file is named with its reason; the destination, however it
// is spelt, is left out of the walk with the links into it, and nothing
// else is: a folder whose name merely begins like it is walked.
TEST(BatchInputs, TheDestinationIsLeftOutAndEverySkippedFileSaysWhy)
{
    Tree tree;
    // Neither a file nor a folder: never opened as a document.
    ASSERT_EQ(::mkfifo((tree.source / "tubo.txt").c_str(), 0600), 0);
    const std::vector<std::string> without_results = {
        "a.txt", "salida2/b.txt", "enlace_carpeta.txt " + NO_FILE, "enlace_fuera.txt " + LINK_OUT,
        "foto.jpg " + OTHER_TYPE, "roto.txt " + NO_FILE, "tubo.txt " + NOT_A_FILE};
    const fs::path& src = tree.source;
    for (const fs::path& destination : {src / "salida", src / "salida/", tree.dir / "alias/salida",
                                        src / "salida2/../salida", fs::path("fuente/salida")}) {
        SCOPED_TRACE(destination);
        // The relative spelling is taken from the tree's parent.
        const fs::path before = fs::current_path();
        fs::current_path(tree.dir.path());
        const BatchInputs inputs = gather_inputs({src}, true, destination);
        fs::current_path(before);
        EXPECT_EQ(found(inputs), without_results);
        EXPECT_TRUE(inputs.errors.empty());
    }
    // Elsewhere, or holding the tree, or none: the results are not in the
    // walk, and the tree is walked whole (with -d fuente, beside their
    // documents, as before).
    const std::vector<std::string> whole = {
        "a.txt", "enlace_resultado.docx", "salida/a_vorlin.docx", "salida/sub/b_vorlin.md", "salida2/b.txt",
        "enlace_carpeta.txt " + NO_FILE, "enlace_fuera.txt " + LINK_OUT, "foto.jpg " + OTHER_TYPE,
        "roto.txt " + NO_FILE, "tubo.txt " + NOT_A_FILE};
    for (const fs::path& destination : {fs::path(), src, tree.dir.path(), tree.dir / "otra"}) {
        SCOPED_TRACE(destination);
        EXPECT_EQ(found(gather_inputs({src}, true, destination)), whole);
    }
    // A document named is taken wherever it lies.
    EXPECT_EQ(found(gather_inputs({src / "salida/a_vorlin.docx"}, true, src / "salida")).size(), 1u);
}

// A result with any warning counts and is recorded as one; the files the
// walk skipped are counted, told and recorded once, by the part that
// takes them, even when a run is taken up.
TEST(Batch, WarningsAndSkippedFilesAreCountedAndRecorded)
{
    Tree tree;
    tree.dir.write("fuente/c.md", "# Título");
    Batch batch;
    batch.inputs = gather_inputs({tree.source}, true, tree.source / "salida");
    batch.folder = tree.source / "salida";
    batch.make_folders = true;
    batch.journal = tree.dir / "informe.jsonl";
    const BatchOutcome outcome = run_batch(batch);
    EXPECT_EQ(outcome.converted, 3u);
    EXPECT_EQ(outcome.with_warnings, 1u);
    EXPECT_EQ(outcome.skipped, 4u);
    ASSERT_EQ(outcome.skipped_files.size(), 4u);
    EXPECT_EQ(outcome.skipped_files[2].source, tree.source / "foto.jpg");
    EXPECT_EQ(outcome.skipped_files[2].reason, OTHER_TYPE);

    const auto states = [&] {
        std::map<std::string, std::string> by_key;
        std::ifstream in(*batch.journal);
        for (std::string line; std::getline(in, line);) {
            const nlohmann::json record = nlohmann::json::parse(line);
            std::string state = record["state"];
            if (record.contains("message")) state += " " + record["message"].get<std::string>();
            EXPECT_TRUE(by_key.emplace(record["key"], state).second) << "twice: " << record["key"];
        }
        return by_key;
    };
    const std::map<std::string, std::string> expected = {
        {"a.txt", "ok"},
        {"c.md", "warnings"},
        {"salida2/b.txt", "ok"},
        {"foto.jpg", "skipped " + OTHER_TYPE},
        {"enlace_fuera.txt", "skipped " + LINK_OUT},
        {"enlace_carpeta.txt", "skipped " + NO_FILE},
        {"roto.txt", "skipped " + NO_FILE}};
    EXPECT_EQ(states(), expected);
    EXPECT_EQ(done_in(*batch.journal).size(), 7u) << "every line read";

    // Taken up: nothing converted again, no line written twice.
    batch.resume = true;
    const BatchOutcome resumed = run_batch(batch);
    EXPECT_EQ(resumed.converted, 0u);
    EXPECT_EQ(resumed.skipped, 7u);
    EXPECT_EQ(resumed.skipped_files.size(), 4u);
    EXPECT_EQ(states(), expected);

    // A skipped file's line stands for no document: once it can be
    // converted, it is.
    fs::remove(tree.source / "roto.txt");
    tree.dir.write("fuente/roto.txt", "ya no es un enlace");
    batch.inputs = gather_inputs({tree.source}, true, tree.source / "salida");
    const BatchOutcome mended = run_batch(batch);
    EXPECT_EQ(mended.converted, 1u);
    EXPECT_EQ(mended.skipped_files.size(), 3u);

    // Two parts: each skipped file told by one of them.
    std::multiset<std::string> told;
    for (const int index : {0, 1}) {
        Batch part = batch;
        part.journal.reset();
        part.resume = false;
        part.shard = {index, 2};
        const BatchOutcome outcome_of_part = run_batch(part, {}, {}, [](auto&&...) { return BatchResult{}; });
        for (const SkippedInput& file : outcome_of_part.skipped_files) told.insert(file.key);
        EXPECT_EQ(outcome_of_part.skipped, outcome_of_part.skipped_files.size());
    }
    EXPECT_EQ(told, (std::multiset<std::string>{"enlace_carpeta.txt", "enlace_fuera.txt", "foto.jpg"}));
}

// A journal line per document ended; a run taken up leaves out what the
// journal holds as done with the same bytes and options; the parts of a
// split run share the list between them.
// A failure no document owns, on any worker, leaves run_batch as itself
// once every worker has ended, instead of ending the program.
TEST(Batch, AFailureOnAnyWorkerLeavesTheBatchWhole)
{
    test::TempDir in, out;
    const std::vector<fs::path> sources = {in / "a.txt", in / "b.txt", in / "c.txt", in / "d.txt",
                                           in / "e.txt", in / "f.txt", in / "g.txt", in / "h.txt"};
    const BatchStep step = [](auto&&...) { return BatchResult{}; };
    for (const int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        BatchEvents events;
        events.ended = [](std::size_t, std::size_t, std::size_t) { throw std::runtime_error("informe lleno"); };
        EXPECT_THROW(run_batch(batch_of(sources, out.path(), workers), events, {}, step), std::runtime_error);
    }
}

TEST(Batch, AJournalIsTakenUpAndPartsShareTheList)
{
    test::TempDir in, out;
    std::vector<fs::path> sources;
    for (int i = 0; i < 6; ++i) sources.push_back(in.write("t" + std::to_string(i) + ".txt", "texto " + std::to_string(i)));
    Batch batch = batch_of(sources, out.path(), 2);
    batch.journal = in / "informe.jsonl";
    ASSERT_EQ(run_batch(batch).converted, 6u);
    EXPECT_EQ(lines_in(*batch.journal), 6u);

    // Taken up: one document changed since, one whose result went.
    in.write("t2.txt", "texto cambiado");
    std::atomic<int> steps{0};
    const BatchStep counted = [&](const std::vector<fs::path>& documents, const fs::path& folder,
                                  std::string_view extension, const Options& options, const CancelPredicate& cancel,
                                  const ProgressCallback& progress, const ConversionSettings& settings) {
        ++steps;
        return convert_batch(documents, folder, extension, options, cancel, progress, settings);
    };
    batch.resume = true;
    Told told;
    const BatchOutcome resumed = run_batch(batch, told.events(), {}, counted);
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(resumed.skipped, 5u);
    EXPECT_EQ(resumed.converted, 1u);
    EXPECT_EQ(std::count_if(told.lines.begin(), told.lines.end(), [](const std::string& l) { return l.starts_with("skipped"); }), 5);
    ASSERT_EQ(resumed.batch.completed.size(), 1u);
    EXPECT_EQ(resumed.batch.completed[0].target, out / "t2_vorlin_2.docx");
    EXPECT_EQ(lines_in(*batch.journal), 7u);

    // Other options are other results.
    batch.options = Options(50, 1);
    EXPECT_EQ(run_batch(batch, {}, {}, counted).converted, 6u);

    // Two parts: each document in one of them, once.
    std::multiset<std::string> taken;
    for (const int index : {0, 1}) {
        Batch part = batch_of(sources, out.path());
        part.shard = {index, 2};
        std::size_t count = 0;
        BatchEvents events;
        events.started = [&](std::size_t i) { taken.insert(sources[i].filename().string()); };
        events.ended = [&](std::size_t, std::size_t, std::size_t of) { count = of; };
        run_batch(part, events, {}, [](auto&&...) { return BatchResult{}; });
        EXPECT_EQ(count, std::size_t(std::count_if(sources.begin(), sources.end(), [&](const fs::path& s) {
                             return in_shard(s.string(), {index, 2});
                         })));
    }
    EXPECT_EQ(taken.size(), sources.size());
    EXPECT_EQ(std::set<std::string>(taken.begin(), taken.end()).size(), sources.size());
}

// A report's end is mended only where it is a line of ours cut short;
// bytes that are not ours stay, and our lines begin on a line of their own.
TEST(Journal, AReportsEndIsMendedOnlyWhereItIsOurs)
{
    const std::string line = "{\"source\": \"a.txt\"}\n";
    const std::string ours = "{\"source\":\"b.txt\",\"key\":\"b.txt\"}"; // as a line is written
    const struct {
        const char* what;
        std::string before, after;
    } cases[] = {
        {"an empty report", "", ours + "\n"},
        {"whole lines", line, line + ours + "\n"},
        {"a line of ours cut short", line + "{\"source\": \"c.t", line + ours + "\n"},
        {"nothing but a line of ours cut short", "{\"sou", ours + "\n"},
        {"notes without a last line end", "notas\nsin fin de l\xc3\xadnea", "notas\nsin fin de l\xc3\xadnea\n" + ours + "\n"},
        {"a tail longer than any line of ours", line + "{" + std::string(1 << 21, 'x'),
         line + "{" + std::string(1 << 21, 'x') + "\n" + ours + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path path = dir.write("informe.jsonl", c.before);
        {
            JournalFile journal(path);
            journal.append(nlohmann::ordered_json::parse(ours));
        }
        std::ifstream in(path, std::ios::binary);
        const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(now == c.after) << now.substr(0, 200);
    }
}

// Runs of several processes append to one report at once: every line of
// each comes out whole, none cut by another's mending of the end.
TEST(Journal, RunsOfSeveralProcessesAppendWholeLines)
{
    test::TempDir dir;
    const fs::path path = dir / "informe.jsonl";
    std::ofstream(path, std::ios::binary) << "{\"source\": \"cortada";
    constexpr int RUNS = 6, LINES = 200;
    std::vector<pid_t> children;
    for (int run = 0; run < RUNS; ++run) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                JournalFile journal(path);
                for (int i = 0; i < LINES; ++i)
                    journal.append({{"source", std::to_string(run) + "-" + std::to_string(i)}, {"relleno", std::string(3000, 'r')}});
            } catch (...) {
                _exit(1);
            }
            _exit(0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::ifstream in(path, std::ios::binary);
    std::set<std::string> seen;
    std::size_t lines = 0;
    for (std::string text; std::getline(in, text);) {
        ++lines;
        const nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
        ASSERT_TRUE(record.is_object()) << text.substr(0, 80);
        seen.insert(record["source"].get<std::string>());
    }
    EXPECT_EQ(lines, std::size_t(RUNS * LINES));
    EXPECT_EQ(seen.size(), std::size_t(RUNS * LINES));
}

// Once cancelled, no document is taken; the one stopped part-way is told
// of and not recorded; what finished stays.
TEST(Batch, CancellingStopsTakingDocumentsAndRecordsNoneStoppedPartWay)
{
    test::TempDir in, out;
    std::vector<fs::path> sources;
    for (int i = 0; i < 4; ++i) sources.push_back(in.write("t" + std::to_string(i) + ".txt", "hola"));
    bool asked = false;
    const CancelPredicate cancel = [&] { return asked; };
    const BatchStep step = [&](const std::vector<fs::path>& documents, const fs::path& folder,
                               std::string_view extension, const Options& options, const CancelPredicate& stop,
                               const ProgressCallback& progress, const ConversionSettings& settings) {
        if (documents.at(0).filename() == "t1.txt") asked = true; // the user asks while it runs
        return convert_batch(documents, folder, extension, options, stop, progress, settings);
    };
    Batch batch = batch_of(sources, out.path());
    batch.journal = in / "informe.jsonl";
    Told told;
    const BatchOutcome outcome = run_batch(batch, told.events(), cancel, step);
    EXPECT_EQ(told.lines, (std::vector<std::string>{"started 0", "progress 0", "finished 0 t0_vorlin.docx",
                                                    "ended 0 1/4", "started 1", "cancelled 1", "ended 1 2/4"}));
    EXPECT_TRUE(outcome.batch.cancelled);
    EXPECT_EQ(outcome.batch.completed.size(), 1u);
    EXPECT_TRUE(outcome.batch.errors.empty());
    EXPECT_EQ(lines_in(*batch.journal), 1u);
    EXPECT_FALSE(fs::exists(out / "t1_vorlin.docx"));
}

} // namespace
} // namespace vorlin
