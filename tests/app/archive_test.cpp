#include "service/batch_inputs.h"
#include "service/batch_journal.h"
#include "run_captured.h"

#include "support/epub_fixture.h"
#include "support/pdf_fixture.h"
#include "support/raw_zip.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <set>

namespace vorlin::cli {
namespace {

// A small archive: a document of every kind in nested folders, a file of
// another type, a document that is refused, two names that clash, a link
// out of the tree.
void write_tree(const test::TempDir& dir)
{
    dir.write("archivo/leeme.txt", "La información viaja");
    dir.write("archivo/leeme.md", "# Título\n\nOtro texto");
    std::filesystem::create_directories(dir / "archivo/notas");
    std::filesystem::create_directories(dir / "archivo/libros/pdf");
    test::write_raw_zip(
        dir / "archivo/notas/apuntes.odt",
        {{"mimetype", "application/vnd.oasis.opendocument.text"},
         {"META-INF/manifest.xml", "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\"/>"},
         {"content.xml",
          "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
          "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:text>"
          "<text:p>Hola mundo</text:p></office:text></office:body></office:document-content>",
          true},
         {"styles.xml", "<office:document-styles xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"/>",
          true}});
    test::BookSpec spec;
    spec.documents.push_back({"cap2.xhtml", test::xhtml("<p>Érase una vez</p>")});
    test::write_raw_zip(dir / "archivo/libros/cuento.epub", test::book(spec));
    dir.write("archivo/libros/pdf/hoja.pdf", test::page_pdf("BT /F1 12 Tf 10 50 Td (Hola mundo) Tj ET"));
    dir.write("archivo/notas/roto.docx", "esto no es un documento de Word");
    dir.write("archivo/notas/foto.jpg", "JFIF");
    dir.write("fuera.txt", "fuera del archivo");
    std::filesystem::create_symlink(dir / "fuera.txt", dir / "archivo/enlace.txt");
}

std::vector<nlohmann::json> lines_of(const std::filesystem::path& report)
{
    std::vector<nlohmann::json> lines;
    std::ifstream in(report);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// What a run made of each document: its key, state and words, and where its
// result went (relative to the destination).
std::map<std::string, std::string> made(const std::vector<nlohmann::json>& lines, const std::filesystem::path& out)
{
    std::map<std::string, std::string> by_key;
    for (const nlohmann::json& line : lines) {
        std::string what = line["state"].get<std::string>();
        if (line.contains("target"))
            what += " " + std::filesystem::path(line["target"].get<std::string>()).lexically_relative(out).string() +
                    " " + std::to_string(line["words"].get<int>());
        EXPECT_TRUE(by_key.emplace(line["key"], what).second) << "twice: " << line["key"];
    }
    return by_key;
}

TEST(Archive, ATreeIsMirroredUnderTheDestinationWithOneLinePerDocument)
{
    test::TempDir dir;
    write_tree(dir);
    std::map<std::string, std::string> first;
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("--trabajos=") + jobs);
        const std::filesystem::path out = dir / (std::string("salida") + jobs), report = dir / (std::string("informe") + jobs + ".jsonl");
        const Captured run = run_captured({"-r", (dir / "archivo").string(), "-d", out.string(), "--trabajos", jobs,
                                           "--informe=" + report.string()});
        EXPECT_EQ(run.status, FAILED) << run.err; // the broken Word file
        EXPECT_NE(run.err.find("Resumen: 5 convertidos, "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(" 1 fallidos, 2 omitidos, "), std::string::npos) << run.err; // the picture, the link
        // Each skipped file is named with its reason, as a failure is.
        for (const std::string line :
             {(dir / "archivo/enlace.txt").string() + ": Omitido: el enlace lleva fuera de la carpeta.\n",
              (dir / "archivo/notas/foto.jpg").string() +
                  ": Omitido: no es un documento .docx, .epub, .odt, .fodt, .pdf, .txt o .md.\n"})
            EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
        const std::map<std::string, std::string> documents = made(lines_of(report), out);
        EXPECT_EQ(documents.size(), 8u);
        EXPECT_EQ(documents.at("notas/foto.jpg"), "skipped");
        EXPECT_EQ(documents.at("enlace.txt"), "skipped");
        // The two names clash: the first in the list keeps the plain name.
        // Markdown always carries its warning.
        EXPECT_EQ(documents.at("leeme.md"), "warnings leeme_vorlin.docx 3");
        EXPECT_EQ(documents.at("leeme.txt"), "ok leeme_vorlin_2.docx 3");
        EXPECT_EQ(documents.at("notas/apuntes.odt"), "ok notas/apuntes_vorlin.docx 2");
        EXPECT_EQ(documents.at("notas/roto.docx"), "error");
        EXPECT_TRUE(std::filesystem::exists(out / "libros/cuento_vorlin.docx"));
        EXPECT_TRUE(std::filesystem::exists(out / "libros/pdf/hoja_vorlin.docx"));
        EXPECT_FALSE(std::filesystem::exists(out / "enlace_vorlin.docx")) << "a link out of the tree is not followed";
        for (const nlohmann::json& line : lines_of(report)) {
            // A skipped file is not read.
            EXPECT_EQ(line["sha256"].get<std::string>().size(), line["state"] == "skipped" ? 0u : 64u);
            EXPECT_TRUE(line.contains("seconds"));
            if (line["key"] == "libros/pdf/hoja.pdf") {
                EXPECT_EQ(line["pages"], 1);
                EXPECT_EQ(line["ocr_pages"], 0);
            }
            if (line["state"] == "error" || line["state"] == "skipped") {
                EXPECT_FALSE(line["message"].get<std::string>().empty());
            }
        }
        if (first.empty())
            first = documents;
        else
            EXPECT_EQ(documents, first) << "two at a time, the same results";
    }
}

// Results kept inside the tree they come from are never converted again:
// a second run over the tree converts its documents only, and counts a
// Markdown document, with its warning, among those with warnings.
TEST(Archive, ADestinationInsideTheTreeIsNotWalked)
{
    test::TempDir dir;
    dir.write("archivo/uno.txt", "Texto uno");
    dir.write("archivo/dos.md", "Texto dos");
    dir.write("archivo/salida2/tres.txt", "Texto tres");
    dir.write("archivo/foto.jpg", "JFIF");
    const std::filesystem::path out = dir / "archivo/salida";
    for (const char* run_number : {"1", "2"}) {
        SCOPED_TRACE(run_number);
        const Captured run = run_captured({"-r", (dir / "archivo").string(), "-d", out.string(), "--json"});
        EXPECT_EQ(run.status, OK) << run.err;
        EXPECT_NE(run.err.find("Resumen: 3 convertidos, 1 con avisos, 0 fallidos, 1 omitidos"), std::string::npos)
            << run.err;
        const nlohmann::json json = nlohmann::json::parse(run.out);
        EXPECT_EQ(json["completed"].size(), 3u);
        EXPECT_EQ(json["skipped"], nlohmann::json::parse(
                                       R"([{"source": ")" + (dir / "archivo/foto.jpg").string() +
                                       R"(", "message": "Omitido: no es un documento .docx, .epub, .odt, .fodt, )"
                                       R"(.pdf, .txt o .md."}])"));
    }
    std::set<std::string> results;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out))
        if (entry.is_regular_file()) results.insert(entry.path().lexically_relative(out).string());
    EXPECT_EQ(results, (std::set<std::string>{"uno_vorlin.docx", "uno_vorlin_2.docx", "dos_vorlin.docx",
                                              "dos_vorlin_2.docx", "salida2/tres_vorlin.docx",
                                              "salida2/tres_vorlin_2.docx"}));
}

// A run stopped midway (its last lines never written, one cut short) is
// taken up: only what the report lacks is converted, and the report holds
// each document once.
TEST(Archive, ResumingConvertsOnlyWhatTheReportLacks)
{
    test::TempDir dir;
    for (int i = 0; i < 6; ++i) dir.write("archivo/t" + std::to_string(i) + ".txt", "Texto número " + std::to_string(i));
    const std::filesystem::path out = dir / "salida", report = dir / "informe.jsonl";
    ASSERT_EQ(run_captured({"-r", (dir / "archivo").string(), "-d", out.string(), "--informe", report.string()}).status,
              OK);
    std::vector<nlohmann::json> lines = lines_of(report);
    ASSERT_EQ(lines.size(), 6u);
    {
        // Three finished before the kill, one line half-written.
        std::ofstream rewrite(report, std::ios::trunc);
        for (int i = 0; i < 3; ++i) rewrite << lines[i].dump() << "\n";
        rewrite << R"({"source": "cortada)";
    }
    for (int i = 3; i < 6; ++i) std::filesystem::remove(lines[i]["target"].get<std::string>());

    const Captured resumed = run_captured(
        {"-r", (dir / "archivo").string(), "-d", out.string(), "--informe", report.string(), "--reanudar"});
    EXPECT_EQ(resumed.status, OK) << resumed.err;
    EXPECT_NE(resumed.err.find("Resumen: 3 convertidos, 0 con avisos, 0 fallidos, 3 omitidos"), std::string::npos)
        << resumed.err;
    const std::vector<nlohmann::json> after = lines_of(report);
    EXPECT_EQ(made(after, out).size(), 6u);
    EXPECT_EQ(after.size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(std::filesystem::exists(out / ("t" + std::to_string(i) + "_vorlin.docx")));

    // Other options are other results: nothing is left out.
    const Captured other = run_captured({"-r", (dir / "archivo").string(), "-d", out.string(), "--informe",
                                         report.string(), "--reanudar", "-p", "50"});
    EXPECT_NE(other.err.find("Resumen: 6 convertidos"), std::string::npos) << other.err;
}

// The parts of a split run share nothing and leave nothing out, for any
// number of parts.
TEST(Archive, PartsAreDisjointAndCoverTheList)
{
    std::vector<std::string> keys;
    for (int i = 0; i < 300; ++i) keys.push_back("carpeta" + std::to_string(i % 7) + "/documento " + std::to_string(i) + ".pdf");
    for (const int count : {1, 2, 5}) {
        std::multiset<std::string> taken;
        for (int index = 0; index < count; ++index)
            for (const std::string& key : keys)
                if (in_shard(key, {index, count})) taken.insert(key);
        EXPECT_EQ(taken, std::multiset<std::string>(keys.begin(), keys.end())) << count << " parts";
    }
    // The same key falls in the same part on every machine: the first eight
    // bytes of its SHA-256 modulo the count, worked out apart.
    EXPECT_TRUE(in_shard("carpeta0/documento 0.pdf", {3, 5}));
    EXPECT_TRUE(in_shard("carpeta0/documento 0.pdf", {1, 2}));
}

TEST(Archive, ListsAndTheirLimits)
{
    std::istringstream lines("a.txt\r\n\nb c.pdf\n");
    EXPECT_EQ(read_list(lines, false), (std::vector<std::filesystem::path>{"a.txt", "b c.pdf"}));
    std::istringstream nul(std::string("a\nb.txt\0c.pdf\0", 14));
    EXPECT_EQ(read_list(nul, true), (std::vector<std::filesystem::path>{"a\nb.txt", "c.pdf"}));
    std::istringstream long_path(std::string(5000, 'x'));
    EXPECT_THROW(read_list(long_path, false), std::length_error);
    // A list without end (a device read by mistake) is refused at its first
    // long line, not read to the end of memory.
    struct Endless : std::streambuf {
        int underflow() override
        {
            static char x = 'x';
            setg(&x, &x, &x + 1);
            return 'x';
        }
    } endless;
    std::istream endless_list(&endless);
    EXPECT_THROW(read_list(endless_list, false), std::length_error);

    test::TempDir dir;
    dir.write("uno.txt", "Uno dos");
    dir.write("lista.txt", (dir / "uno.txt").string() + "\n" + (dir / "falta.txt").string() + "\n");
    const Captured listed = run_captured({"--lista", (dir / "lista.txt").string(), "-d", (dir / "out").string()});
    EXPECT_EQ(listed.status, FAILED);
    EXPECT_TRUE(std::filesystem::exists(dir / "out/uno_vorlin.docx"));
    EXPECT_NE(listed.err.find("Resumen: 1 convertidos, 0 con avisos, 1 fallidos, 0 omitidos"), std::string::npos);

    // A folder named without -r, and options that need -d or each other.
    EXPECT_EQ(run_captured({dir.path().string(), "-d", (dir / "out").string()}).status, FAILED);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-r", "a", "-o", "b.docx"}, {"a", "-d", ".", "--reanudar"},
          {"a", "-d", ".", "--nul"}, {"a", "-d", ".", "--parte=2/2"}, {"a", "-d", ".", "--parte=1"},
          {"a", "-d", ".", "--trabajos=0"}}) {
        EXPECT_EQ(run_captured(args).status, USAGE) << args[1] << " " << args.back();
    }
}

} // namespace
} // namespace vorlin::cli
