#include "app/pdf_worker.h"

#include "pdf/input_limits.h"
#include "pdf/worker_job.h"
#include "core/errors.h"
#include "core/utf8.h"
#include "ocr/integrity.h"
#include "support/address_cap.h"
#include "support/pdf_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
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
                              {"progress", (dir / PROGRESS_FILE).string()},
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
    EXPECT_EQ(read_progress(dir / PROGRESS_FILE), (PdfProgress{95, 1, 1, false, 10}));
    EXPECT_EQ(test::read_file(dir / PAGES_TEXT_FILE), "Hola mundo");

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

// One page of 200 x 100 points drawing `content`, its resources' /Font
// holding Helvetica as /F1 and `fonts`, besides the rest of `resources`;
// `extra` objects are numbered from 6.
std::string crafted(const std::string& content, const std::string& fonts, const std::string& resources,
                    const std::vector<std::string>& extra)
{
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << /Font << /F1 5 0 R " +
            fonts + " >> " + resources + " >> >>",
        test::raw_stream("", content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
    objects.insert(objects.end(), extra.begin(), extra.end());
    return test::raw_pdf(objects);
}

// A Type 3 font whose glyph "a" is `glyph`, with `resources`.
std::string type3(const std::string& glyph, const std::string& resources)
{
    return "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
           "/CharProcs << /a " + glyph + " >> /Encoding << /Type /Encoding /Differences [97 /a] >> "
           "/FirstChar 97 /LastChar 97 /Widths [1000] /Resources " + resources + " >>";
}

std::string form(const std::string& entries, const std::string& content)
{
    return test::raw_stream("/Type /XObject /Subtype /Form /BBox [0 0 1000 1000] " + entries, content);
}

constexpr const char* TOO_COMPLEX = "El contenido del PDF es demasiado complejo. Divide o simplifica el archivo.";

TEST_F(Worker, APageSizeNoReaderHoldsAlikeIsRefusedNamingThePage)
{
    // PDFium reads an integer past 32 bits as 0 (and then the page as a
    // letter page) and qpdf loses a page dictionary holding one past 64
    // bits: the copy had no page, or a page of another size, where the
    // words had been read. Page 2 of two.
    const auto two_pages = [](const std::string& box) {
        return test::raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 5 0 R /Resources 6 0 R >>",
                              "<< /Type /Page /Parent 2 0 R " + box + " /Contents 5 0 R /Resources 6 0 R >>",
                              test::raw_stream("", HOLA), "<< /Font << /F1 7 0 R >> >>",
                              "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"});
    };
    const std::string refused = "La página 2 tiene un tamaño que no se puede representar. Divide el documento o quita esa página.";
    const struct {
        std::string box;
        std::string message;
    } cases[] = {
        {"/MediaBox [0 0 612 99999999999999999999]", refused},
        {"/MediaBox [0 0 612 9999999999]", refused},
        {"/MediaBox [-99999999999999999999 0 612 792]", refused},
        {"/MediaBox [0 0 612 792] /CropBox [0 0 612 4294967296]", refused},
        {"/MediaBox [0 0 612 1" + std::string(40, '0') + ".5]", refused}, // past a float
        {"/MediaBox [0 0 612 2147483647]", "La página supera el límite de 16 millones de píxeles para el análisis PDF/OCR."},
        {"/MediaBox [0 0 612.5 792.25]", ""},
        {"/MediaBox [0 0 612 792] /Rotate 90", ""},
    };
    for (const auto& c : cases) {
        for (const bool preserve : {false, true}) {
            SCOPED_TRACE(c.box + (preserve ? " (preserved)" : " (read)"));
            fs::remove(dir / "salida.pdf");
            EXPECT_EQ(failure(job(two_pages(c.box), preserve)), c.message);
            EXPECT_EQ(fs::exists(dir / "salida.pdf"), preserve && c.message.empty());
        }
    }
}

TEST_F(Worker, AType3GlyphThatDrawsItsOwnFontAgainIsRefusedByTheBudget)
{
    // PDFium draws such a glyph inside itself over and over (two kilobytes
    // kept it busy past the page's two minutes); whatever would still go
    // wrong here stays within a gigabyte.
    test::cap_address_growth(1u << 30);
    // Object 6 is the font /T3, 7 its glyph, 8 a form, 9 the font's resources.
    struct Case {
        const char* name;
        std::string glyph, form_entries, form_content, font_resources;
    };
    const std::string shows_twice = "BT /T3 1 Tf (aa) Tj ET";
    const std::string own_font = "/Resources << /Font << /T3 6 0 R >> >>";
    const std::string draws_form = "<< /XObject << /Fm 8 0 R >> >>";
    const std::vector<Case> cases = {
        {"a form in the glyph shows it twice", "1000 0 d0 /Fm Do", own_font, shows_twice, draws_form},
        {"under two names", "1000 0 d0 /Fm Do", "/Resources << /Font << /T3 6 0 R /U 6 0 R >> >>",
         "BT /T3 1 Tf (a) Tj /U 1 Tf (a) Tj ET", draws_form},
        {"the glyph draws the form twice", "1000 0 d0 /Fm Do /Fm Do", own_font, "BT /T3 1 Tf (a) Tj ET", draws_form},
        {"a glyph of one colour", "1000 0 0 0 1000 1000 d1 /Fm Do", own_font, shows_twice, draws_form},
        {"the form shows text in the font it was drawn with", "1000 0 d0 BT /T3 1 Tf ET /Fm Do", "",
         "BT (aa) Tj ET", "<< /XObject << /Fm 8 0 R >> /Font << /T3 6 0 R >> >>"},
        {"the font's resources written in it", "1000 0 d0 /Fm Do", own_font, shows_twice,
         "<< /XObject << /Fm 8 0 R >> >>"},
        {"the glyph shows itself", "1000 0 d0 BT /T3 1 Tf (a) Tj ET", "", "", "<< /Font << /T3 6 0 R >> >>"},
    };
    for (const Case& c : cases) {
        const bool direct = std::string(c.name) == "the font's resources written in it";
        const std::string pdf = crafted("BT /T3 20 Tf 10 60 Td (a) Tj ET " + std::string(HOLA), "/T3 6 0 R", "",
                                        {type3("7 0 R", direct ? c.font_resources : "9 0 R"),
                                         test::raw_stream("", c.glyph), form(c.form_entries, c.form_content),
                                         c.font_resources});
        for (const bool preserve : {false, true}) EXPECT_EQ(failure(job(pdf, preserve)), TOO_COMPLEX) << c.name;
    }

    // The page's content cut in two between the font's selection and its
    // text: one content all the same.
    const std::string cut = test::raw_pdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents [4 0 R 10 0 R] "
         "/Resources << /Font << /F1 5 0 R /T3 6 0 R >> >> >>",
         test::raw_stream("", "BT /T3 20 Tf 10 60 Td"),
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
         type3("7 0 R", "9 0 R"), test::raw_stream("", "1000 0 d0 /Fm Do"), form(own_font, shows_twice), draws_form,
         test::raw_stream("", "(a) Tj ET " + std::string(HOLA))});
    EXPECT_EQ(failure(job(cut, false)), TOO_COMPLEX);

    // Twenty Type 3 fonts, each glyph showing the one of the font before it
    // twice: no glyph draws itself, but the last is drawn a million times.
    std::vector<std::string> chain;
    for (int k = 0; k < 20; ++k) {
        const int font = 6 + 2 * k, glyph = font + 1;
        chain.push_back(type3(std::to_string(glyph) + " 0 R",
                              k == 0 ? "<< >>" : "<< /Font << /N " + std::to_string(font - 2) + " 0 R >> >>"));
        chain.push_back(test::raw_stream("", k == 0 ? "1000 0 d0 0 0 1000 1000 re f" : "1000 0 d0 BT /N 1 Tf (aa) Tj ET"));
    }
    EXPECT_EQ(failure(job(crafted("BT /T3 20 Tf 10 60 Td (a) Tj ET " + std::string(HOLA), "/T3 44 0 R", "", chain), false)),
              TOO_COMPLEX);

    // Glyphs that draw a form once, or only their own outline, are drawn.
    const std::string once = crafted("BT /T3 20 Tf 10 60 Td (aaaa) Tj ET " + std::string(HOLA), "/T3 6 0 R", "",
                                     {type3("7 0 R", "9 0 R"), test::raw_stream("", "1000 0 d0 /Fm Do"),
                                      form("", "0 0 500 500 re f"), "<< /XObject << /Fm 8 0 R >> >>"});
    std::string many = "BT /T3 1 Tf 1 90 Td (";
    for (int i = 0; i < 190; ++i) many += 'a';
    const std::string outlines = crafted(many + ") Tj ET " + HOLA, "/T3 6 0 R", "",
                                         {type3("7 0 R", "<< >>"), test::raw_stream("", "1000 0 d0 0 0 1000 1000 re f")});
    for (const bool preserve : {false, true}) {
        EXPECT_EQ(failure(job(once, preserve)), "");
        EXPECT_EQ(failure(job(outlines, preserve)), "");
    }
}

TEST_F(Worker, AFormGraphOfExponentialReachIsRefusedBeforeDrawing)
{
    // Each drew its forms a million times, taking the worker's whole memory.
    test::cap_address_growth(1u << 30);
    // Twenty-four forms from object 7 on, each drawing the one before twice;
    // the first paints a square.
    const auto ref = [](int k) { return std::to_string(7 + k) + " 0 R"; };
    const auto name = [](int k) { return "/F" + std::to_string(k); };
    const auto all = [&](int count) {
        std::string names;
        for (int k = 0; k < count; ++k) names += name(k) + " " + ref(k) + " ";
        return names;
    };
    // The page draws the last form as /G, and has every form under its
    // own name as well (for forms that take the page's resources).
    const auto graph = [&](int count, const std::function<std::string(int)>& entries,
                           const std::function<std::string(int)>& draws, const std::string& shared) {
        std::vector<std::string> objects = {shared};
        for (int k = 0; k < count; ++k)
            objects.push_back(form(k == 0 ? std::string() : entries(k), k == 0 ? "0 0 1 1 re f" : draws(k)));
        return crafted("/G Do " + std::string(HOLA), "", "/XObject << /G " + ref(count - 1) + " " + all(count) + ">>",
                       objects);
    };
    struct Case {
        const char* name;
        std::string pdf;
    };
    const Case cases[] = {
        {"one resource dictionary shared by every form",
         graph(24, [](int) { return "/Resources 6 0 R"; },
               [&](int k) { return name(k - 1) + " Do " + name(k - 1) + " Do"; }, "<< /XObject << " + all(24) + ">> >>")},
        {"one name drawn twice",
         graph(24, [&](int k) { return "/Resources << /XObject << /A " + ref(k - 1) + " >> >>"; },
               [](int) { return std::string("/A Do /A Do"); }, "null")},
        {"two names",
         graph(24, [&](int k) { return "/Resources << /XObject << /A " + ref(k - 1) + " /B " + ref(k - 1) + " >> >>"; },
               [](int) { return std::string("/A Do /B Do"); }, "null")},
        {"forms without resources of their own",
         graph(18, [](int) { return std::string(); }, [&](int k) { return name(k - 1) + " Do " + name(k - 1) + " Do"; },
               "null")},
    };
    for (const Case& c : cases)
        for (const bool preserve : {false, true}) EXPECT_EQ(failure(job(c.pdf, preserve)), TOO_COMPLEX) << c.name;

    // Sixteen drawings of a square in four levels are drawn.
    EXPECT_EQ(execute(job(graph(5, [](int) { return "/Resources 6 0 R"; },
                                [&](int k) { return name(k - 1) + " Do " + name(k - 1) + " Do"; },
                                "<< /XObject << " + all(5) + ">> >>"),
                          false))["text"],
              "Hola mundo");

    // A tiling pattern painted twice by each of twenty patterns.
    std::vector<std::string> patterns;
    for (int k = 0; k < 20; ++k)
        patterns.push_back(test::raw_stream(
            "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources " +
                (k == 0 ? std::string("<< >>") : "<< /Pattern << /P " + std::to_string(5 + k) + " 0 R >> >>"),
            k == 0 ? "0 0 5 5 re f" : "/Pattern cs /P scn 0 0 5 5 re f 5 5 5 5 re f"));
    EXPECT_EQ(failure(job(crafted("/Pattern cs /P scn 0 0 200 100 re f " + std::string(HOLA), "",
                                  "/Pattern << /P 25 0 R >>", patterns),
                          false)),
              TOO_COMPLEX);
}

TEST_F(Worker, AnInlineImageIsMeasuredBeforePdfiumDecodesIt)
{
    // PDFium decodes an inline image whole while it reads the page's
    // content: each of these took the worker's whole memory.
    test::cap_address_growth(1u << 30);
    const auto page = [&](const std::string& image) {
        return test::page_pdf("q 150 0 0 80 25 10 cm BI " + image + "\nEI Q " + HOLA);
    };
    const std::string gigabyte = test::deflated_zeros(1ull << 30);
    std::string hex;
    for (const unsigned char c : gigabyte) {
        static const char* const DIGITS = "0123456789ABCDEF";
        hex += DIGITS[c >> 4];
        hex += DIGITS[c & 15];
    }
    struct Case {
        const char* name;
        std::string pdf;
        const char* message;
    };
    const Case cases[] = {
        {"declared past the limit", page("/W 37000 /H 37000 /CS /RGB /BPC 8 /F /Fl ID " + test::deflated_zeros(1000)),
         TOO_COMPLEX},
        {"a mask declared past the limit", page("/W 40000 /H 40000 /IM true ID " + std::string(100, '\0')), TOO_COMPLEX},
        {"declared in full names", page("/Width 8000 /Height 3000 /ColorSpace /DeviceCMYK /BitsPerComponent 8 ID x"),
         TOO_COMPLEX},
        {"small, with a gigabyte of data", page("/W 10 /H 10 /CS /RGB /BPC 8 /F /Fl ID " + gigabyte), TOO_COMPLEX},
        {"small, with a gigabyte behind another filter",
         page("/W 10 /H 10 /CS /G /BPC 8 /F [/AHx /Fl] ID " + hex + ">"), TOO_COMPLEX},
        {"within the limit", page("/W 2000 /H 2000 /CS /RGB /BPC 8 /F /Fl ID " + test::deflated_zeros(12'000'000)), ""},
        {"small and plain", page("/W 2 /H 2 /CS /G /BPC 8 ID \x40\xC0\xC0\x40"), ""},
    };
    for (const Case& c : cases)
        for (const bool preserve : {false, true}) EXPECT_EQ(failure(job(c.pdf, preserve)), c.message) << c.name;

    // Data that does not decode (no hex digit) is measured as far as it
    // goes, and what the content holds after the image still counts.
    const std::string damaged = test::page_pdf("BI /W 2 /H 2 /CS /G /BPC 8 /F /AHx ID 0z1>\nEI % " +
                                               std::string(MAX_PAGE_STREAM, 'x') + "\n" + HOLA);
    for (const bool preserve : {false, true}) EXPECT_EQ(failure(job(damaged, preserve)), TOO_COMPLEX);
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
    // Not written for the page that stopped it: the runner reads the first
    // page's text only.
    EXPECT_EQ(read_progress(dir / PROGRESS_FILE), (PdfProgress{31, 1, 3, false, 10}));
    EXPECT_EQ(test::read_file(dir / PAGES_TEXT_FILE), "Hola mundo\n\n");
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
    EXPECT_EQ(failure(scan(50)), "No se pudo reconocer texto en el PDF. Revisa la calidad de la imagen.");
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
            // The worker may be writing the progress just then, as a runner
            // may find it: read again, as a runner does.
            std::optional<PdfProgress> told_now;
            for (int tries = 0; !told_now && tries < 200 && fs::exists(dir / PROGRESS_FILE); ++tries) {
                told_now = read_progress(dir / PROGRESS_FILE);
                if (!told_now) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (const std::optional<PdfProgress> now = told_now) {
                std::string text = test::read_file(dir / PAGES_TEXT_FILE);
                text.resize(std::min<std::size_t>(text.size(), now->text));
                const std::lock_guard lock(mutex);
                told.emplace_back(*now, text);
            }
            ++calls;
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
    std::atomic<int> calls{0}; // recognitions started
    std::mutex mutex;
    std::set<fs::path> busy; // scratch folders of the recognitions running
    int shared = 0;          // recognitions that found their folder in use
    // The progress and the text of the pages done as each recognition starts.
    std::vector<std::pair<PdfProgress, std::string>> told;
};

TEST_F(TwoEngines, PagesAreRecognisedTwoAtATimeAndComeOutInOrder)
{
    const PdfJobFile file = scans(6, false);
    const PdfJobResult result = pdf::run_job(file, engine(std::chrono::milliseconds(150)));
    EXPECT_EQ(result.text, "p0\n\np1\n\np2\n\np3\n\np4\n\np5");
    EXPECT_EQ(most.load(), 2);
    EXPECT_EQ(result.ocr_pages, 6);
    // Whenever an engine starts, the pages told of are the pages done, in
    // order, with their text; the page at work is a recognised one.
    EXPECT_EQ(read_progress(dir / PROGRESS_FILE), (PdfProgress{95, 6, 6, true, result.text.size()}));
    ASSERT_EQ(told.size(), 6u);
    int done = 0;
    for (const auto& [progress, text] : told) {
        EXPECT_GE(progress.done, done);
        done = progress.done;
        EXPECT_EQ(progress.pages, 6);
        EXPECT_TRUE(progress.ocr);
        EXPECT_EQ(text, result.text.substr(0, text.size()));
        EXPECT_EQ(text.empty() ? 0 : std::count(text.begin(), text.end(), 'p'), progress.done) << text;
    }
    EXPECT_EQ(told.front().first.done, 0);
    EXPECT_GE(told.back().first.done, 3);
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
    // The limit is reached at the second page: the pages read are those two
    // and the one that started while the first was visited, no more.
    EXPECT_LE(calls.load(), 3);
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
