// The conversion service's PDF routes, with real workers (vorlin-pdf-worker).

#include "service/pdf_job_runner.h"
#include "service/service.h"
#include "core/limits.h"
#include "core/process.h"
#include "support/pdf_fixture.h"
#include "support/processes.h"
#include "support/synthetic_page.h"
#include "support/temp_dir.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace vorlin {
namespace {

namespace fs = std::filesystem;

// No PDF job of these tests may start this test program itself as a worker.
[[maybe_unused]] const bool real_worker_by_default = [] {
    pdf_runner_settings().program = fs::path(VORLIN_PDF_WORKER_EXE);
    return true;
}();

constexpr const char* HOLA = "BT /F1 24 Tf 10 40 Td (Hola mundo) Tj ET";
// Three words, the last two parted by a character the font maps to U+0003.
constexpr const char* HOLA_CONTROL = "BT /F1 24 Tf 10 40 Td (Hola mundoAcruel) Tj ET";

class PdfRoutes : public testing::Test {
protected:
    void SetUp() override { pdf_runner_settings().program = fs::path(VORLIN_PDF_WORKER_EXE); }
    void TearDown() override { pdf_runner_settings() = {fs::path(VORLIN_PDF_WORKER_EXE)}; }

    fs::path source(int pages = 3)
    {
        test::FixturePdf spec;
        for (int i = 0; i < pages; ++i) spec.pages.push_back({.content = HOLA});
        return dir.write("documento.pdf", test::make_pdf(spec));
    }
    // The message a conversion fails with ("converted" when it does not fail).
    std::string failure(const fs::path& source, const fs::path& target)
    {
        try {
            convert(source, target);
            return "converted";
        } catch (const ConversionError& error) {
            return error.what();
        }
    }
    bool leftovers() const
    {
        return std::any_of(fs::directory_iterator(dir.path()), fs::directory_iterator(),
                           [](const auto& entry) { return entry.path().filename().string().rfind(".vorlin-", 0) == 0; });
    }

    test::TempDir dir;
};

TEST_F(PdfRoutes, ThePreservingRouteReportsPagesThenTheJobThenPublication)
{
    std::vector<int> seen;
    const Result result = convert(source(), dir / "documento_vorlin.pdf", Options(), {},
                                  [&](int value) { seen.push_back(value); });
    ASSERT_GE(seen.size(), 2u); // pages may pass between two polls
    EXPECT_EQ(seen[seen.size() - 2], 95);
    EXPECT_EQ(seen.back(), 100);
    for (std::size_t i = 0; i + 2 < seen.size(); ++i) EXPECT_LE(seen[i], 90);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(result.words, 6);
    EXPECT_EQ(result.state, ResultState::Warnings); // its one warning says what was kept
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0].rfind("PDF original conservado", 0), 0u);
    EXPECT_TRUE(fs::exists(dir / "documento_vorlin.pdf"));
    EXPECT_FALSE(leftovers());
}

TEST_F(PdfRoutes, TheReadingRouteMakesAWordDocumentOfTheText)
{
    std::vector<int> seen;
    const Result result = convert(source(2), dir / "documento.docx", Options(50, 1), {},
                                  [&](int value) { seen.push_back(value); });
    EXPECT_EQ(result.words, 4);
    ASSERT_FALSE(result.warnings.empty());
    EXPECT_EQ(result.warnings[0], "PDF de entrada: texto reconstruido; no conserva imágenes ni diseño original.");
    EXPECT_EQ(seen.back(), 100);
    EXPECT_NE(std::find(seen.begin(), seen.end(), 20), seen.end()); // the job's own 100, scaled
    EXPECT_NE(std::find(seen.begin(), seen.end(), 95), seen.end());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

    // The reading mode also applies to a PDF target.
    const Result reading = convert(source(1), dir / "lectura.pdf", Options(), {}, {}, ConversionSettings{PdfMode::Reading, OcrPolicy::Off});
    EXPECT_EQ(reading.warnings.back().rfind("PDF de lectura en A4", 0), 0u);
}

// A page of 400 x 300 pt with a line of real text and, beside it, a figure:
// a picture at 300 dpi of two printed words, 200 x 100 pt.
void figure_page(const fs::path& path)
{
    const RgbImage figure = test::draw_text_page({833, 417, 64, 60, 170, 110, {"PALABRAS", "ESCONDIDAS"}});
    cairo_surface_t* pdf = cairo_pdf_surface_create(path.c_str(), 400, 300);
    cairo_t* cr = cairo_create(pdf);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 18);
    cairo_move_to(cr, 20, 40);
    cairo_show_text(cr, "Texto de la capa");
    test::paint_picture(cr, figure, 150, 120, 200, 100);
    cairo_destroy(cr);
    cairo_surface_destroy(pdf);
}

TEST_F(PdfRoutes, TheWordsOfAFigureOnATextPageAreReadAndSearchable)
{
    // OCR "auto" reads the figure (only its region goes to the engine) and
    // the preserved page can be searched for its words; the text layer's
    // own words are not added twice.
    figure_page(dir / "figura.pdf");
    const Result result = convert(dir / "figura.pdf", dir / "figura_vorlin.pdf");
    const std::string text = test::run_tool("pdftotext {} -", result.target);
    EXPECT_NE(text.find("ESCONDIDAS"), std::string::npos) << text;
    EXPECT_NE(text.find("Texto de la capa"), std::string::npos) << text;
    EXPECT_EQ(text.find("Texto"), text.rfind("Texto")) << text;
}

TEST_F(PdfRoutes, AFileNameThatIsNotUtf8IsConverted)
{
    const fs::path source = dir.write(std::string("caf\xe9.pdf"), test::page_pdf(HOLA));
    const Result result = convert(source, dir / std::string("caf\xe9_vorlin.pdf"));
    EXPECT_EQ(result.words, 2);
    EXPECT_TRUE(fs::exists(dir / std::string("caf\xe9_vorlin.pdf")));
}

TEST_F(PdfRoutes, ABrokenPdfGivesTheGenericMessageOnBothRoutes)
{
    const fs::path broken = dir.write("roto.pdf", "%PDF-1.4\n");
    for (const char* target : {"o.pdf", "o.docx", "o.html"}) {
        EXPECT_EQ(failure(broken, dir / target),
                  "No se pudo analizar este PDF. Puede estar dañado o usar elementos no compatibles.")
            << target;
        EXPECT_FALSE(fs::exists(dir / target));
        EXPECT_FALSE(leftovers());
    }
}

// This process's peak resident size in bytes (0 where unknown).
std::uint64_t own_peak()
{
    const std::string status = test::read_file("/proc/self/status");
    const auto at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + 6)) * 1024;
}

TEST_F(PdfRoutes, APdfThatNeedsMoreMemoryThanTheWorkerMayTakeFailsAlone)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the worker's memory is not bounded under the address sanitizer";
#endif
    // 4 MB: an embedded TrueType program that inflates to 4.1 GB, which
    // PDFium decodes whole to load the font (past the bound whatever else
    // the worker holds).
    const std::string bomb = test::raw_pdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R "
         "/Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> >>",
         test::raw_stream("", "BT /F2 24 Tf 10 70 Td (Hola) Tj ET " + std::string(HOLA)),
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
         "<< /Type /Font /Subtype /TrueType /BaseFont /Bomba /FirstChar 32 /LastChar 32 /Widths [500] "
         "/FontDescriptor 7 0 R >>",
         "<< /Type /FontDescriptor /FontName /Bomba /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
         "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 8 0 R >>",
         test::raw_stream("/Filter /FlateDecode", test::deflated_zeros(37000ull * 37000 * 3))});
    const fs::path source = dir.write("bomba.pdf", bomb);
    const std::uint64_t before = own_peak();
    for (const char* target : {"bomba_vorlin.pdf", "bomba.docx"}) {
        EXPECT_EQ(failure(source, dir / target),
                  "Este PDF necesita más memoria de la que Vorlin Reader puede dedicarle. Divídelo en partes o "
                  "guárdalo con imágenes de menor resolución y vuelve a intentarlo.")
            << target;
        EXPECT_FALSE(fs::exists(dir / target));
        EXPECT_FALSE(leftovers());
    }
    EXPECT_EQ(test::child_processes(), 0);
    // The program that asked is untouched and goes on converting.
    EXPECT_LT(own_peak(), before + (64u << 20));
    EXPECT_EQ(convert(this->source(1), dir / "documento_vorlin.pdf").words, 2);
}

// A page that draws a form filling the whole page 90,000 times (within the
// content budget's 100,000 drawings): seconds of PDFium's drawing, after a
// page of text when `text_first`.
std::string slow_pages(bool text_first)
{
    std::string drawings;
    for (int i = 0; i < 90'000; ++i) drawings += "/Fm1 Do\n";
    test::FixturePdf spec;
    if (text_first) spec.pages.push_back({.content = HOLA});
    spec.pages.push_back({.content = drawings, .form_content = "0 0 200 100 re f\n"});
    return test::make_pdf(spec);
}

// Whether process `pid` has a handler for SIGSEGV (its caught signals, in
// /proc, are a hexadecimal mask whose bit n - 1 is signal n).
bool catches_segv(long pid)
{
    const std::string status = test::read_file("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("SigCgt:");
    if (at == std::string::npos) return false;
    const unsigned long long mask = std::stoull(status.substr(at + 7), nullptr, 16);
    return (mask >> (SIGSEGV - 1)) & 1;
}

// Whatever ends the worker inside PDFium (its allocator stops the process
// when the memory bound is reached), the job ends with the generic message,
// and its engines and folder with it.
TEST_F(PdfRoutes, AWorkerThatCrashesReportsTheGenericMessage)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reports crashes itself";
#endif
    const fs::path source = dir.write("lento.pdf", slow_pages(false));
    bool crashed = false;
    const std::string message = [&] {
        try {
            convert(source, dir / "lento_vorlin.pdf", Options(), [&] {
                // Once the worker catches the signal, that is, once it works.
                if (!crashed)
                    for (const long pid : test::descendants(getpid()))
                        if (test::command_line(pid).find("vorlin-pdf-worker") != std::string::npos && catches_segv(pid))
                            crashed = kill(pid_t(pid), SIGSEGV) == 0;
                return false;
            });
            return std::string("converted");
        } catch (const ConversionError& error) {
            return std::string(error.what());
        }
    }();
    EXPECT_TRUE(crashed);
    EXPECT_EQ(message, "No se pudo analizar este PDF. Puede estar dañado o usar elementos no compatibles.");
    EXPECT_FALSE(fs::exists(dir / "lento_vorlin.pdf"));
    EXPECT_FALSE(leftovers());
    EXPECT_EQ(test::child_processes(), 0);
}

TEST_F(PdfRoutes, APageSizeNoReaderHoldsAlikeIsPublishedOnNoRoute)
{
    // Once converted with "4 palabras con énfasis": the result's one page
    // was null, the source's words gone. Other readers check what the
    // preserving route makes of a page they hold.
    const auto page = [](const std::string& box) {
        return test::raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                              "<< /Type /Page /Parent 2 0 R /MediaBox " + box +
                                  " /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
                              test::raw_stream("", "BT /F1 24 Tf 10 40 Td (Hola mundo cruel hoy) Tj ET"),
                              "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"});
    };
    const fs::path huge = dir.write("enorme.pdf", page("[0 0 612 99999999999999999999]"));
    for (const char* target : {"enorme_vorlin.pdf", "enorme.docx", "enorme.html"}) {
        EXPECT_EQ(failure(huge, dir / target),
                  "La página 1 tiene un tamaño que no se puede representar. Divide el documento o quita esa página.")
            << target;
        EXPECT_FALSE(fs::exists(dir / target)) << target;
        EXPECT_FALSE(leftovers());
    }
    EXPECT_EQ(test::child_processes(), 0);

    const fs::path letter = dir.write("carta.pdf", page("[0 0 612 792]"));
    const Result result = convert(letter, dir / "carta_vorlin.pdf");
    EXPECT_EQ(result.words, 4);
    EXPECT_NE(test::run_tool("pdftotext {} -", result.target).find("Hola mundo cruel hoy"), std::string::npos);
    EXPECT_NE(test::run_tool("qpdf --check", result.target).find("No syntax or stream encoding errors"), std::string::npos);
}

TEST_F(PdfRoutes, ACancelledPdfConversionLeavesNothing)
{
    // Cancelled once the worker has reported progress: it was running.
    std::atomic<bool> progressed = false;
    EXPECT_THROW(convert(source(60), dir / "salida.pdf", Options(), [&] { return progressed.load(); },
                         [&](int value) { progressed = progressed || value > 0; }),
                 Cancelled);
    EXPECT_TRUE(progressed);
    EXPECT_FALSE(fs::exists(dir / "salida.pdf"));
    EXPECT_FALSE(leftovers());
    EXPECT_EQ(test::child_processes(), 0);
}

TEST_F(PdfRoutes, APosterScannedAt300DpiIsRecognised)
{
    // A 30-inch square page holding one image of 9,000 x 9,000 pixels: over
    // the analysis limit at 300 dpi, read at 133 dpi.
    const RgbImage text = test::draw_text_page({2250, 2250, 60, 200, 400, 120, {"Cartel de gran formato"}});
    const std::string bytes = test::grey_image_pdf(
        9000, 9000, [&](int x, int y) { return text.at(x / 4, y / 4)[0]; }, 2160, 2160);
    const fs::path poster = dir.write("cartel.pdf", bytes);
    const Result result = convert(poster, dir / "cartel_vorlin.pdf");
    const std::string found = test::run_tool("pdftotext {} -", result.target);
    EXPECT_NE(found.find("formato"), std::string::npos) << found;
    EXPECT_NE(std::find(result.warnings.begin(), result.warnings.end(),
                        "Página 1: Página de gran formato: se analiza a 133 ppp en lugar de 300 ppp."),
              result.warnings.end());
}

TEST_F(PdfRoutes, ControlCodesInATextLayerDoNotStopTheReadingMode)
{
    test::FixturePdf spec;
    spec.pages.push_back({.content = HOLA_CONTROL, .f1_unicode = "<41> <0003>"});
    const fs::path source = dir.write("control.pdf", test::make_pdf(spec));
    const Result result = convert(source, dir / "control.docx");
    EXPECT_EQ(result.words, 3);
}

// 300 small pages of 500 three-letter words each: 150,000 words, 600,000
// characters.
fs::path book(const fs::path& path)
{
    static const char* const WORDS[] = {"sol", "mar", "pan", "luz", "voz", "paz", "red", "col", "tez", "fin"};
    test::FixturePdf spec;
    for (int page = 0; page < 300; ++page) {
        std::string content = "BT /F1 7 Tf 9 TL 10 480 Td";
        for (int line = 0; line < 50; ++line) {
            content += " (";
            for (int word = 0; word < 10; ++word) content += std::string(word ? " " : "") + WORDS[(line + word) % 10];
            content += ") Tj T*";
        }
        spec.pages.push_back({.media_box = {0, 0, 298, 500}, .content = content + " ET"});
    }
    std::ofstream(path, std::ios::binary) << test::make_pdf(spec);
    return path;
}

TEST_F(PdfRoutes, ABookOverTheWordLimitIsPreservedWholeButNotReadIntoWord)
{
    // The preserved copy is made page by page; only the reading mode, which
    // puts the whole text into a Word document, is bounded by its words.
    const fs::path source = book(dir / "libro.pdf");
    std::vector<int> seen;
    const Result result = convert(source, dir / "libro_vorlin.pdf", Options(), {},
                                  [&](int value) { seen.push_back(value); }, ConversionSettings{PdfMode::Preserve, OcrPolicy::Off});
    EXPECT_GT(result.words, 100'000); // the old limit counted every word, painted or not
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);
    EXPECT_EQ(failure(source, dir / "libro.docx"), "El PDF supera el límite de 100.000 palabras con énfasis.");
    EXPECT_FALSE(fs::exists(dir / "libro.docx"));
}

TEST_F(PdfRoutes, APageThatTakesTooLongEndsTheJobNamingThePage)
{
    // The second page takes many seconds to draw, far past the shortened
    // limit of a page, which the first page is far within.
    const fs::path source = dir.write("lento.pdf", slow_pages(true));
    struct ShortLimit {
        ShortLimit() { setenv("VORLIN_PAGE_LIMIT_MS", "3000", 1); }
        ~ShortLimit() { unsetenv("VORLIN_PAGE_LIMIT_MS"); }
    } short_limit;
    EXPECT_EQ(failure(source, dir / "lento_vorlin.pdf"),
              "La página 2 tardó demasiado en analizarse. Divide el documento o quita esa página.");
    EXPECT_FALSE(fs::exists(dir / "lento_vorlin.pdf"));
    EXPECT_FALSE(leftovers());
    EXPECT_EQ(test::child_processes(), 0);
}

TEST_F(PdfRoutes, CancellingAScanKillsEveryEngineAtOnce)
{
    // Two pages recognised at once: the cancellation comes while both
    // engines recognise (a pass of seconds on these pages), and neither
    // outlives the job.
    using namespace std::chrono_literals;
    test::write_scan_pdf(dir / "escaneo.pdf", 6);
    setenv("VORLIN_OCR_PAGES", "2", 1);
    std::vector<long> engines;
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    EXPECT_THROW(convert(dir / "escaneo.pdf", dir / "escaneo_vorlin.pdf", Options(), [&] {
                     if (engines.size() < 2) engines = test::recognising_engines(getpid());
                     return engines.size() >= 2 || std::chrono::steady_clock::now() > give_up;
                 }),
                 Cancelled);
    unsetenv("VORLIN_OCR_PAGES");
    EXPECT_EQ(engines.size(), 2u);
    const auto all_gone = [&] { return std::none_of(engines.begin(), engines.end(), test::running); };
    for (int i = 0; i < 50 && !all_gone(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(all_gone());
    EXPECT_FALSE(fs::exists(dir / "escaneo_vorlin.pdf"));
    EXPECT_FALSE(leftovers());
}

// A scan converted by the headless converter, which is then killed without
// warning (logout, crash): no worker, no engine and no job folder remain.
TEST_F(PdfRoutes, AWorkerEndsWithItsKilledOwnerAndLeavesNoJobFolder)
{
    using namespace std::chrono_literals;
    test::write_scan_pdf(dir / "escaneo.pdf", 6);
    fs::create_directory(dir / "tmp");
    const auto owner = static_cast<pid_t>(
        test::spawn_quiet({VORLIN_CONVERT_EXE, "-o", (dir / "escaneo_vorlin.pdf").string(), (dir / "escaneo.pdf").string()},
                          environment_with("TMPDIR", (dir / "tmp").string())));
    ASSERT_GT(owner, 0);

    // Killed once an engine recognises a page.
    ASSERT_TRUE(test::wait_for_recognition(owner));
    const std::vector<long> below = test::descendants(owner);
#if !defined(__SANITIZE_ADDRESS__)
    // The worker (and the engine it started) runs under its memory bound.
    for (const long pid : below) {
        const std::string limits = test::read_file("/proc/" + std::to_string(pid) + "/limits");
        if (limits.empty()) continue; // an orientation pass that has just ended
        EXPECT_NE(limits.find("Max address space         " + std::to_string(MAX_WORKER_MEMORY)), std::string::npos)
            << limits;
    }
#endif
    const auto job_folders = [&] {
        return std::count_if(fs::directory_iterator(dir / "tmp"), fs::directory_iterator(), [](const auto& entry) {
            return entry.path().filename().string().starts_with("vorlin-pdf-job-");
        });
    };
    ASSERT_EQ(job_folders(), 1);
    kill(owner, SIGKILL);
    waitpid(owner, nullptr, 0);

    // About a second at most (the cleaner waits that long for a group whose
    // ended members nobody reaps); more here only for a loaded machine.
    const auto all_gone = [&] { return std::none_of(below.begin(), below.end(), test::running) && job_folders() == 0; };
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!all_gone() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    for (const long pid : below) EXPECT_FALSE(test::running(pid)) << test::command_line(pid);
    EXPECT_EQ(job_folders(), 0);
}

} // namespace
} // namespace vorlin
