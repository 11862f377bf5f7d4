#include "app/pdf_worker.h"

#include "pdf/input_limits.h"
#include "pdf/worker_job.h"
#include "core/errors.h"
#include "core/utf8.h"
#include "ocr/integrity.h"
#include "support/pdf_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

namespace vorlin::pdf_worker {
namespace {

namespace fs = std::filesystem;

constexpr const char* PRESERVED =
    "PDF original conservado: énfasis gráfico localizado a 300 ppp; se conserva el texto seleccionable existente. "
    "El OCR puede añadir una capa buscable. Revisa las zonas con avisos.";
constexpr const char* HOLA = "BT /F1 24 Tf 10 40 Td (Hola mundo) Tj ET";

// Jobs as the runner writes them, run in this process.
class Worker : public testing::Test {
protected:
    nlohmann::json job(const std::string& pdf, bool preserve, nlohmann::json extra = nlohmann::json::object(),
                       const std::string& name = "fuente.pdf")
    {
        const fs::path source = dir.write(name, pdf);
        nlohmann::json job = {{"source", source.string()},
                              {"output", preserve ? nlohmann::json((dir / "salida.pdf").string()) : nullptr},
                              {"operation", preserve ? "preserve" : "analyse"},
                              {"folder", dir.path().string()},
                              {"cache", (dir / "cache").string()},
                              {"progress", (dir / "progress.txt").string()},
                              {"ocr", "off"}};
        job.update(extra);
        return job;
    }
    std::string failure(const nlohmann::json& job)
    {
        try {
            execute(job);
        } catch (const ConversionError& error) {
            return error.what();
        }
        return "";
    }
    std::string pages(int count, const std::string& content) const
    {
        test::FixturePdf spec;
        for (int i = 0; i < count; ++i) spec.pages.push_back({.content = content});
        return test::make_pdf(spec);
    }

    test::TempDir dir;
};

TEST_F(Worker, ATextPdfIsReadAndPreserved)
{
    const nlohmann::json read = execute(job(test::page_pdf(HOLA), false));
    EXPECT_EQ(read["text"], "Hola mundo");
    EXPECT_EQ(read["state"], "ok");
    EXPECT_TRUE(read["warnings"].empty());
    EXPECT_EQ(test::read_file(dir / "progress.txt"), "95");

    const nlohmann::json kept = execute(job(test::page_pdf(HOLA), true));
    EXPECT_EQ(kept["state"], "ok");
    EXPECT_EQ(kept["words"], 2);
    EXPECT_EQ(kept["warnings"], nlohmann::json::array({PRESERVED}));
    EXPECT_TRUE(fs::exists(dir / "salida.pdf"));
    EXPECT_FALSE(std::any_of(fs::directory_iterator(dir.path()), fs::directory_iterator(), [](const auto& entry) {
        return entry.path().filename().string().rfind("ocr-", 0) == 0;
    })) << "the scratch folder is removed";
}

TEST_F(Worker, BlankPagesFailToReadAndArePreservedUnchanged)
{
    const std::string blank = pages(2, "");
    EXPECT_EQ(failure(job(blank, false)),
              "No se pudo reconocer texto en el PDF. Revisa la calidad de la imagen o activa OCR.");
    const nlohmann::json kept = execute(job(blank, true));
    EXPECT_EQ(kept["state"], "unchanged");
    EXPECT_EQ(kept["warnings"],
              nlohmann::json::array(
                  {PRESERVED, "Página 1: Página vacía o sin texto recuperable; no se incorpora texto de esta página.",
                   "Página 2: Página vacía o sin texto recuperable; no se incorpora texto de esta página.",
                   "No se pudo aplicar énfasis; se conservaron todas las páginas del PDF."}));
}

TEST_F(Worker, AGlyphOverAPictureMakesThePagePartial)
{
    // The "H" stands on a photograph; "mundo" on paper.
    const nlohmann::json kept = execute(job(test::page_pdf("q 30 0 0 30 5 32 cm /Im1 Do Q " + std::string(HOLA)), true));
    EXPECT_EQ(kept["state"], "partial");
    EXPECT_EQ(kept["words"], 1);
    const auto warnings = kept["warnings"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "Página 1: 1 palabra(s) conservadas sin énfasis completo por geometría, fondo o "
                        "reconocimiento ambiguo."),
              warnings.end());
}

TEST_F(Worker, LimitsAreTestedInTheirOrder)
{
    std::string exact = test::page_pdf(HOLA);
    exact.resize(MAX_INPUT_BYTES, ' '); // trailing blanks after %%EOF
    EXPECT_EQ(execute(job(exact, false))["text"], "Hola mundo");

    // Each row but the last two breaks two limits: the one tested first speaks.
    const std::string heavy = "% " + std::string(MAX_PAGE_STREAM, 'x') + "\n" + HOLA;
    const auto with_first = [](const std::string& first, int count, const std::string& rest) {
        test::FixturePdf spec;
        spec.pages.push_back({.media_box = {0, 0, 600, 400}, .content = first});
        for (int i = 1; i < count; ++i) spec.pages.push_back({.media_box = {0, 0, 600, 400}, .content = rest});
        return test::make_pdf(spec);
    };
    // Lines of 1,000 characters in a half-point font, all on the page:
    // 100,001 characters on one page; 95,000 on each of eleven.
    const auto lines = [](int count, const std::string& last) {
        std::string content = "BT /F1 0.5 Tf 0.6 TL 5 395 Td";
        for (int i = 0; i < count; ++i) {
            content += " (";
            for (int j = 0; j < 200; ++j) content += "abcd ";
            content += ") Tj T*";
        }
        return content + " (" + last + ") Tj ET";
    };
    const std::string crowded = lines(100, "x");
    const std::string full = lines(95, "");
    std::string oversized = pages(501, "");
    oversized.resize(MAX_INPUT_BYTES + 1, ' ');

    struct Row {
        const char* name;
        nlohmann::json job;
        const char* message;
    };
    const std::vector<Row> rows = {
        {"size, then pages", job(oversized, false, nlohmann::json::object(), "a.pdf"), "El PDF no está disponible o supera el límite de 32 MB."},
        {"pages, then content", job(with_first(heavy, 501, ""), false, nlohmann::json::object(), "b.pdf"), "El PDF supera el límite de 500 páginas."},
        {"content, then the page's text", job(with_first("% " + std::string(MAX_PAGE_STREAM, 'x') + "\n" + crowded, 1, ""), false, nlohmann::json::object(), "c.pdf"),
         "El contenido del PDF es demasiado complejo. Divide o simplifica el archivo."},
        {"the page's text, then the document's", job(with_first(crowded, 11, full), false, nlohmann::json::object(), "d.pdf"),
         "La página contiene demasiado texto para el análisis visual."},
        {"the document's text", job(with_first(full, 11, full), false, nlohmann::json::object(), "e.pdf"),
         "El texto del PDF supera el límite de 1.000.000 de caracteres."},
        {"a source that is not there", job(test::page_pdf(HOLA), false, {{"source", (dir / "no-existe.pdf").string()}}),
         "El PDF no está disponible o supera el límite de 32 MB."},
    };
    for (const Row& row : rows) EXPECT_EQ(failure(row.job), row.message) << row.name;
    // The preserved copy keeps no text: the document's limit is not its own.
    EXPECT_EQ(failure(job(with_first(full, 11, full), true)), "");
}

TEST_F(Worker, APageTreeThatMiscountsItsPagesIsReadAsFarAsItGoes)
{
    // The page tree's count rewritten in place (same length, so the
    // cross-reference table still holds): too high, then too low.
    const auto miscounted = [&](int real, int declared) {
        std::string pdf = pages(real, HOLA);
        const std::string count = "/Count " + std::to_string(real);
        const auto at = pdf.find(count);
        EXPECT_NE(at, std::string::npos);
        pdf.replace(at, count.size(), "/Count " + std::to_string(declared));
        return pdf;
    };
    struct Case {
        int real, declared;
        const char* warning;
        const char* text;
    };
    const Case cases[] = {
        {2, 9, "El PDF declara 9 páginas pero contiene 2; se procesan 2.", "Hola mundo\n\nHola mundo"},
        {3, 1, "El PDF declara 1 páginas pero contiene 3; se procesan 1.", "Hola mundo"},
    };
    for (const Case& c : cases) {
        for (const bool preserve : {false, true}) {
            SCOPED_TRACE(std::string(c.warning) + (preserve ? " (preserved)" : " (read)"));
            fs::remove(dir / "salida.pdf");
            const nlohmann::json result = execute(job(miscounted(c.real, c.declared), preserve));
            const auto warnings = result["warnings"].get<std::vector<std::string>>();
            EXPECT_NE(std::find(warnings.begin(), warnings.end(), c.warning), warnings.end());
            if (!preserve) {
                EXPECT_EQ(result["text"], c.text);
            } else {
                // The copy's page tree is rebuilt: other readers count its
                // real pages, and it checks clean.
                const std::string info = test::run_tool("pdfinfo", dir / "salida.pdf");
                const auto at = info.find("Pages:");
                ASSERT_NE(at, std::string::npos) << info;
                EXPECT_EQ(std::stoi(info.substr(at + 6)), c.real) << info;
                EXPECT_NE(test::run_tool("qpdf --check", dir / "salida.pdf").find("No syntax or stream encoding errors"),
                          std::string::npos);
            }
        }
    }
}

TEST_F(Worker, WhatFormsDrawCountsInThePagesBudget)
{
    // Forms count as often as they are reached: a small form drawn twice by
    // each of twenty nested forms is over a million drawings.
    const auto page = [&](const std::string& drawn, int depth, bool twice) {
        test::FixturePdf spec;
        spec.pages.push_back({.content = "/Fm1 Do", .form_depth = depth, .form_content = drawn, .form_twice = twice});
        return job(test::make_pdf(spec), false);
    };
    const std::string TOO_COMPLEX = "El contenido del PDF es demasiado complejo. Divide o simplifica el archivo.";
    EXPECT_EQ(failure(page("% " + std::string(MAX_PAGE_STREAM, 'x') + "\n" + HOLA, 1, false)), TOO_COMPLEX);
    EXPECT_EQ(failure(page("% " + std::string(100, 'x') + "\n" + HOLA, 20, true)), TOO_COMPLEX);
    EXPECT_EQ(failure(page(HOLA, 4, true)), ""); // eight drawings of a small form

    // A 300 KB form shared by 250 pages counts once in the document's total
    // (64 MB), and once in each page's own budget.
    test::FixturePdf shared;
    for (int i = 0; i < 250; ++i)
        shared.pages.push_back({.content = "/Fm1 Do",
                                .form_content = "% " + std::string(300'000, 'x') + "\n" + HOLA,
                                .shared_resources = true});
    EXPECT_EQ(failure(job(test::make_pdf(shared), false, nlohmann::json::object(), "compartido.pdf")), "");
}

TEST_F(Worker, AnnotationsTooComplexToDrawAreLeftOutOfTheCopy)
{
    // Two squares over the page: the second's appearance is past the page's
    // budget. Other readers draw what is kept (poppler here, at 72 dpi: one
    // pixel a point).
    const std::string square = "0 0 1 rg 0 0 40 40 re f";
    test::FixturePdf spec;
    spec.pages.push_back({.content = HOLA, .annotations = {square, "% " + std::string(MAX_PAGE_STREAM, 'x') + "\n" + square}});
    const nlohmann::json kept = execute(job(test::make_pdf(spec), true));
    EXPECT_EQ(kept["state"], "warnings");
    EXPECT_EQ(kept["words"], 2);
    const auto warnings = kept["warnings"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "Página 1: se omitieron 1 anotación(es) demasiado complejas para dibujarlas."),
              warnings.end());
    EXPECT_LT(fs::file_size(dir / "salida.pdf"), 100'000u) << "the dropped appearance is not written";
    const std::string ppm = test::run_tool("pdftoppm -r 72 {}", dir / "salida.pdf");
    ASSERT_EQ(ppm.rfind("P6\n200 100\n255\n", 0), 0u) << ppm.substr(0, 200);
    const auto pixel = [&](int x, int y) {
        const std::size_t at = 15 + 3 * (std::size_t(y) * 200 + std::size_t(x));
        return std::array<int, 3>{std::uint8_t(ppm[at]), std::uint8_t(ppm[at + 1]), std::uint8_t(ppm[at + 2])};
    };
    EXPECT_EQ(pixel(125, 60), (std::array<int, 3>{0, 0, 255})); // the first square
    EXPECT_EQ(pixel(170, 60), (std::array<int, 3>{255, 255, 255})); // the second's place
    EXPECT_EQ(test::run_tool("qpdf --check", dir / "salida.pdf").find("WARNING"), std::string::npos);

    // Squares that fit are all kept, and the reading mode never looks at them.
    spec.pages[0].annotations = {square, square};
    EXPECT_EQ(execute(job(test::make_pdf(spec), true))["state"], "ok");
    EXPECT_EQ(execute(job(test::make_pdf(spec), false))["state"], "ok");
}

TEST_F(Worker, APreviewStopsAtItsLimit)
{
    const nlohmann::json read = execute(job(pages(3, HOLA), false, {{"limit", 12}}));
    EXPECT_EQ(read["text"], "Hola mundo\n\n"); // two pages read, cut to 12 code points
    EXPECT_EQ(test::read_file(dir / "progress.txt"), "31"); // not written for the page that stopped it
}

TEST_F(Worker, TheFiftyFirstRecognisedPageEndsTheJob)
{
    // Image pages whose recognition is already cached (no text found).
    const auto scan = [&](int count) {
        const std::string pdf = pages(count, "q 200 0 0 100 0 0 cm /Im1 Do Q");
        const fs::path cache = dir / "cache" / ocr::sha256_hex(pdf);
        fs::create_directories(cache);
        for (int i = 0; i < count; ++i) std::ofstream(cache / (std::to_string(i) + ".json")) << "[]";
        return job(pdf, false, {{"ocr", "auto"}, {"source", dir.write("scan.pdf", pdf).string()}});
    };
    EXPECT_EQ(failure(scan(50)), "No se pudo reconocer texto en el PDF. Revisa la calidad de la imagen o activa OCR.");
    EXPECT_EQ(failure(scan(51)), "El documento supera el límite de 50 páginas con OCR. Divídelo en partes.");
}

// Scanned pages (no text layer), page i 200 + 20 i points wide, so that a
// stand-in engine can tell them apart by the width of their rendering.
class TwoEngines : public Worker {
protected:
    void SetUp() override { setenv("VORLIN_OCR_PAGES", "2", 1); }
    void TearDown() override { unsetenv("VORLIN_OCR_PAGES"); }

    PdfJobFile scans(int count, bool preserve)
    {
        test::FixturePdf spec;
        for (int i = 0; i < count; ++i)
            spec.pages.push_back({{0, 0, 200.0 + 20 * i, 100}, std::nullopt, 0,
                                  "q " + std::to_string(200 + 20 * i) + " 0 0 100 0 0 cm /Im1 Do Q"});
        nlohmann::json file = job(test::make_pdf(spec), preserve, {{"ocr", "auto"}});
        return file.get<PdfJobFile>();
    }
    // Answers one word naming the page, after `pause`; counts the engines
    // running at once; fails on the page of `failing` width.
    pdf::Recognizer engine(std::chrono::milliseconds pause, int failing = -1)
    {
        return [this, pause, failing](const RgbImage& image, const fs::path& folder, ocr::Orientation) {
            const int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            {
                const std::lock_guard lock(mutex);
                shared += !busy.insert(folder).second; // another engine works in it now
            }
            std::this_thread::sleep_for(pause);
            {
                const std::lock_guard lock(mutex);
                busy.erase(folder);
            }
            --running;
            const int page = (image.width * 72 / 300 - 200 + 10) / 20;
            if (page == failing)
                throw ConversionError("El OCR agotó el tiempo de esta página. Divide el documento o mejora el escaneo.");
            const Box box{10, 10, 200, 60};
            return std::vector<Word>{
                Word{"p" + std::to_string(page), {Glyph{"p", box}}, box, WordOrigin::Ocr, 90, 0}};
        };
    }

    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::mutex mutex;
    std::set<fs::path> busy; // scratch folders of the recognitions running
    int shared = 0;          // recognitions that found their folder in use
};

TEST_F(TwoEngines, PagesAreRecognisedTwoAtATimeAndComeOutInOrder)
{
    const PdfJobFile file = scans(6, false);
    const PdfJobResult result = pdf::run_job(file, engine(std::chrono::milliseconds(150)));
    EXPECT_EQ(result.text, "p0\n\np1\n\np2\n\np3\n\np4\n\np5");
    EXPECT_EQ(most.load(), 2);
    EXPECT_EQ(result.ocr_pages, 6);
    EXPECT_EQ(test::read_file(dir / "progress.txt"), "95");
    // Two engines at once never share a scratch folder, and each page's
    // words are in the cache.
    EXPECT_EQ(shared, 0);
    const fs::path cache = file.cache / ocr::sha256_hex(test::read_file(file.job.source));
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(fs::exists(cache / (std::to_string(i) + ".json"))) << i;
}

TEST_F(TwoEngines, AFailedPageEndsTheJobOnlyOnceNoEngineIsRunning)
{
    for (const bool preserve : {false, true}) {
        SCOPED_TRACE(preserve);
        most = 0;
        try {
            pdf::run_job(scans(6, preserve), engine(std::chrono::milliseconds(100), 2));
            ADD_FAILURE() << "the failure of page 3 was lost";
        } catch (const ConversionError& error) {
            EXPECT_STREQ(error.what(), "El OCR agotó el tiempo de esta página. Divide el documento o mejora el escaneo.");
        }
        EXPECT_EQ(running.load(), 0);
        EXPECT_EQ(most.load(), 2);
        EXPECT_FALSE(std::any_of(fs::directory_iterator(dir.path()), fs::directory_iterator(), [](const auto& entry) {
            return entry.path().filename().string().rfind("ocr-", 0) == 0;
        })) << "the scratch folder is removed";
    }
}

TEST_F(TwoEngines, APreviewThatStopsEarlyWaitsForTheRecognitionsStillRunning)
{
    PdfJobFile file = scans(6, false);
    file.job.limit = 3;
    const PdfJobResult result = pdf::run_job(file, engine(std::chrono::milliseconds(100)));
    EXPECT_TRUE(result.text.starts_with("p0")) << result.text;
    EXPECT_EQ(result.text.find("p2"), std::string::npos) << result.text;
    EXPECT_EQ(running.load(), 0);
}

TEST_F(Worker, TheEntryAlwaysLeavesAReport)
{
    const struct {
        std::string job;
        int status;
        std::string message;
    } cases[] = {
        {"{no es JSON", 1, GENERIC},
        {job(test::page_pdf(HOLA), false, {{"options", {{"percent", 80}, {"min_length", 1}}}}, "a.pdf").dump(), 1,
         GENERIC},
        {job("esto no es un PDF", false, nlohmann::json::object(), "b.pdf").dump(), 1, GENERIC},
        {job(test::page_pdf(""), false, nlohmann::json::object(), "c.pdf").dump(), 1,
         "No se pudo reconocer texto en el PDF. Revisa la calidad de la imagen o activa OCR."},
        {job(test::page_pdf(HOLA), false, nlohmann::json::object(), "d.pdf").dump(), 0, ""},
    };
    for (const auto& c : cases) {
        const fs::path file = dir.write("trabajo-1.json", c.job);
        fs::remove(dir / "report.json");
        EXPECT_EQ(main(file), c.status) << c.job;
        const auto report = nlohmann::json::parse(test::read_file(dir / "report.json"));
        EXPECT_EQ(report["status"], c.status == 0 ? "ok" : "error");
        if (c.status) {
            EXPECT_EQ(report["message"], c.message);
        }
        const std::string bytes = test::read_file(dir / "report.json");
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](char ch) { return (unsigned char)ch < 0x80; }));
    }
}

TEST(PageText, JoinsLinesAndKeepsParagraphs)
{
    const struct {
        std::u32string in;
        std::u32string out;
    } cases[] = {
        {U"a\r\nb\n  \nc", U"a b\n\nc"},
        {U"  uno  \n dos\n\n\n\ntres ", U"uno dos\n\ntres"},
        {U"a\u2028b\fc", U"a b c"},
        {U"a  b\n", U"a  b"},
        {U"\n \n", U""},
        {U"a\rb", U"a b"},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_utf8(pdf::page_text(c.in)), encode_utf8(c.out));
}

} // namespace
} // namespace vorlin::pdf_worker
