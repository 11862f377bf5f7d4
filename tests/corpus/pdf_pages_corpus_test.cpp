// Real PDFs of the shared corpus through page analysis, emphasis and the
// preserving merge, checked with independent tools (poppler, qpdf). Skipped
// when the corpus is absent.

#include "pdf/preserve.h"

#include "core/errors.h"
#include "pdf/analysis.h"
#include "support/ink_check.h"
#include "support/pdf_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace vorlin::pdf {
namespace {

namespace fs = std::filesystem;

constexpr const char* ENCRYPTED = "El PDF está cifrado. Usa una copia sin protección.";
constexpr const char* SIGNED = "El PDF contiene una firma digital o un campo de firma. Usa una copia sin firma.";
constexpr const char* HIDDEN =
    "Se conserva la capa de texto invisible existente; el OCR no la reemplaza ni la duplica.";

fs::path corpus_pdf(const std::string& name)
{
    const fs::path corpus = test::corpus_dir();
    return corpus.empty() ? fs::path() : corpus / "pdf" / name;
}

#define REQUIRE_CORPUS()                                                                                               \
    if (test::corpus_dir().empty()) GTEST_SKIP() << "shared corpus not present"

struct PageRun {
    PageAnalysis analysis;
    std::vector<Box> painted; // glyphs the rule paints
    int changed = 0;
    int skipped = 0;
};

// The first `pages` pages of a PDF through the preserving path, as the worker
// runs them; the output is written to `out`.
std::vector<PageRun> preserve(const fs::path& source, const fs::path& out, int pages, bool ocr,
                              const fs::path& scratch)
{
    const auto bytes = std::make_shared<const std::string>(test::read_file(source));
    const OriginalPdf original = open_original(bytes);
    PreservedPdf copy = clone_original(original);
    const pdfium::Document document(bytes);
    std::vector<PageRun> runs;
    for (int i = 0; i < std::min(pages, document.page_count()); ++i) {
        const pdfium::Page page = document.page(i);
        const Rendering rendering = render(page);
        AnalysisSettings settings;
        settings.folder = scratch;
        settings.ocr_enabled = ocr;
        PageRun run;
        run.analysis = analyse(page, rendering, settings);
        run.painted = test::painted_glyphs(rendering.image, run.analysis, Options());
        const Emphasis emphasis = emphasize(rendering.image, run.analysis, Options());
        run.changed = emphasis.changed;
        run.skipped = emphasis.skipped;
        merge_emphasis(copy, i, page, rendering, emphasis.overlay, run.analysis);
        runs.push_back(std::move(run));
    }
    copy.write(out);
    return runs;
}

bool checks_clean(const fs::path& pdf)
{
    return test::run_tool("qpdf --check", pdf).find("No syntax or stream encoding errors") != std::string::npos;
}

std::string pages_text(const fs::path& pdf, int pages)
{
    return test::run_tool("pdftotext -l " + std::to_string(pages) + " {} -", pdf);
}

TEST(CorpusPdfPages, TextPagesGetThickerPrefixesExactlyWhereTheRuleSays)
{
    REQUIRE_CORPUS();
    const struct {
        const char* file;
        int pages;
    } cases[] = {{"samplefiles-minimal-document-pdftex.pdf", 1}, {"samplefiles-libreoffice-writer.pdf", 1},
                 {"samplefiles-latex-multicolumn.pdf", 2},       {"pdfjs-tracemonkey.pdf", 1},
                 {"qpdf-boxes.pdf", 8},                          {"samplefiles-habibi-rotated.pdf", 4},
                 {"pdfjs-rotation-distiller.pdf", 2},            {"qpdf-inherited-rotate.pdf", 1},
                 {"pdfium-cropped_text.pdf", 4},                 {"pdfjs-copy_paste_ligatures.pdf", 1}};
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path source = corpus_pdf(c.file);
        const fs::path out = dir / "salida.pdf";
        fs::remove(out);
        const std::vector<PageRun> runs = preserve(source, out, c.pages, false, dir.path());
        EXPECT_TRUE(checks_clean(out));
        EXPECT_EQ(pages_text(out, c.pages), pages_text(source, c.pages));
        const std::string before = test::read_file(source), after = test::read_file(out);
        for (int i = 0; i < int(runs.size()); ++i) {
            SCOPED_TRACE("page " + std::to_string(i + 1));
            const test::InkChange change =
                test::ink_change(test::render_page(before, i), test::render_page(after, i), runs[i].painted);
            EXPECT_EQ(change.stray, 0);
            long missing = 0;
            for (const long gained : change.gained) missing += gained < 255 * 4;
            EXPECT_LE(missing, long(change.gained.size()) / 50) << "of " << change.gained.size() << " glyphs";
        }
        // A dense page adds well under 100 KB.
        EXPECT_LT(double(fs::file_size(out)), double(fs::file_size(source)) + 100'000.0 * double(runs.size()));
    }
}

TEST(CorpusPdfPages, AScanIsRecognisedEmphasisedAndMadeSearchable)
{
    REQUIRE_CORPUS();
    test::TempDir dir;
    const fs::path out = dir / "salida.pdf";
    const fs::path source = test::corpus_dir() / "scans" / "ocrmypdf-francais.pdf";
    const std::vector<PageRun> runs = preserve(source, out, 1, true, dir.path());
    ASSERT_EQ(runs.size(), 1u);
    const PageAnalysis& page = runs[0].analysis;
    EXPECT_TRUE(page.ocr);
    EXPECT_GT(runs[0].changed, 20);
    EXPECT_TRUE(checks_clean(out));
    // The invisible layer holds the recognised words, accents included.
    const std::string text = pages_text(out, 1);
    int searchable = 0, found = 0;
    for (const Word& word : page.words) {
        if (word.confidence < 70) continue;
        ++searchable;
        found += text.find(word.text) != std::string::npos;
    }
    EXPECT_GT(searchable, 20);
    EXPECT_GE(found, searchable * 9 / 10) << text;
    const test::InkChange change = test::ink_change(test::render_page(test::read_file(source)),
                                                    test::render_page(test::read_file(out)), runs[0].painted);
    EXPECT_EQ(change.stray, 0);
}

TEST(CorpusPdfPages, AScanWithItsOwnTextLayerGetsEmphasisButNoSecondLayer)
{
    REQUIRE_CORPUS();
    test::TempDir dir;
    const fs::path source = corpus_pdf("ocrmypdf-graph_ocred.pdf");
    const fs::path out = dir / "salida.pdf";
    const std::vector<PageRun> runs = preserve(source, out, 1, true, dir.path());
    const PageAnalysis& page = runs[0].analysis;
    EXPECT_TRUE(page.has_hidden);
    ASSERT_FALSE(page.warnings.empty());
    // The layer kept (and, told in the same sentence, what the engine added
    // beside it).
    EXPECT_TRUE(page.warnings[0].starts_with(std::string(HIDDEN).substr(0, 49))) << page.warnings[0];
    EXPECT_GT(runs[0].changed, 0);
    EXPECT_EQ(pages_text(out, 1), pages_text(source, 1));
    EXPECT_TRUE(checks_clean(out));
}

// Four scans of one page, turned 0, 90, 180 and 270 degrees: the turned ones
// are asked their orientation and read as well as the upright one.
TEST(CorpusPdfPages, TurnedScansReadAsWellAsTheUprightOne)
{
    REQUIRE_CORPUS();
    test::TempDir dir;
    const std::vector<PageRun> runs = preserve(corpus_pdf("ocrmypdf-cardinal.pdf"), dir / "salida.pdf", 4, true,
                                               dir.path());
    ASSERT_EQ(runs.size(), 4u);
    const auto longer_words = [](const std::string& text) {
        std::set<std::string> words;
        std::istringstream in(text);
        for (std::string word; in >> word;)
            if (word.size() > 3) words.insert(word);
        return words;
    };
    const std::set<std::string> upright = longer_words(runs[0].analysis.text);
    ASSERT_GE(upright.size(), 10u) << runs[0].analysis.text;
    for (std::size_t i = 1; i < 4; ++i) {
        const std::set<std::string> turned = longer_words(runs[i].analysis.text);
        std::size_t found = 0;
        for (const std::string& word : upright) found += turned.contains(word);
        EXPECT_GE(found * 10, upright.size() * 9) << "page " << i + 1 << ": " << runs[i].analysis.text;
    }
    // And as a reader's tool extracts each page of the copy: a page read
    // sideways may give the right words in boxes that no longer make lines.
    const auto page_text = [&](int page) {
        return test::run_tool("pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) + " {} -",
                              dir / "salida.pdf");
    };
    const std::set<std::string> first = longer_words(page_text(1));
    ASSERT_GE(first.size(), 10u);
    for (int page = 2; page <= 4; ++page) {
        const std::string text = page_text(page);
        std::size_t found = 0;
        for (const std::string& word : longer_words(text)) found += first.contains(word);
        EXPECT_GE(found * 10, first.size() * 9) << "page " << page << ": " << text;
    }
}

// A scanner's broken invisible layer is kept and the engine adds what it
// leaves out: the page says so once, never also that its text came from OCR.
TEST(CorpusPdfPages, AKeptInvisibleLayerAndOcrAreToldOnce)
{
    REQUIRE_CORPUS();
    test::TempDir dir;
    const std::vector<PageRun> runs = preserve(corpus_pdf("pdfjs-scan-bad-canon.pdf"), dir / "salida.pdf", 1, true,
                                               dir.path());
    ASSERT_EQ(runs.size(), 1u);
    const std::vector<std::string>& warnings = runs[0].analysis.warnings;
    EXPECT_TRUE(runs[0].analysis.has_hidden);
    const auto said = [&](const char* start) {
        return std::count_if(warnings.begin(), warnings.end(),
                             [&](const std::string& warning) { return warning.starts_with(start); });
    };
    EXPECT_EQ(said("Se conserva la capa de texto invisible existente"), 1);
    EXPECT_EQ(said("Texto reconocido por OCR"), 0);
}

TEST(CorpusPdfPages, EncryptedAndSignedFilesAreRefused)
{
    REQUIRE_CORPUS();
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"pypdf-r2-empty-password-rc4-40.pdf", ENCRYPTED},   {"pypdf-r3-empty-password-rc4-128.pdf", ENCRYPTED},
        {"pypdf-r4-aes-user-password.pdf", ENCRYPTED},       {"pypdf-r6-empty-password-aes-256.pdf", ENCRYPTED},
        {"qpdf-V4-aes-128.pdf", ENCRYPTED},                  {"qpdf-encrypted-attachments-only.pdf", ENCRYPTED},
        {"pdfminer-encrypted_doc_no_id.pdf", ENCRYPTED},     {"qpdf-leading-junk.pdf", ENCRYPTED},
        {"qpdf-minimal-signed-restricted.pdf", ENCRYPTED},   {"pdfjs-signed_verified.pdf", SIGNED},
        {"qpdf-digitally-signed.pdf", SIGNED},               {"pdfium-two_signatures.pdf", SIGNED},
        {"pdfium-docmdp-empty-sig.pdf", SIGNED},             {"pdfjs-160F-2019-perms-mediabox.pdf", SIGNED},
        {"pdfjs-prefilled_f1040-livecycle.pdf", SIGNED},     {"samplefiles-libreoffice-form.pdf", ""},
        {"samplefiles-pdflatex-forms.pdf", ""},              {"broken/qpdf-form-bad-fields-array.pdf", ""},
    };
    for (const auto& c : cases) {
        std::string message;
        try {
            open_original(std::make_shared<const std::string>(test::read_file(corpus_pdf(c.file))));
        } catch (const ConversionError& error) {
            message = error.what();
        }
        EXPECT_EQ(message, c.message) << c.file;
    }
}

// Every corpus PDF, broken ones included, either ends with a user message or
// a plain failure (the worker's generic message), or gives a sound copy.
TEST(CorpusPdfPages, EveryFileEndsCleanly)
{
    REQUIRE_CORPUS();
    const std::set<std::string> messages = {
        ENCRYPTED, SIGNED, "La página supera el límite de 16 millones de píxeles para el análisis PDF/OCR.",
        "La página contiene demasiado texto para el análisis visual."};
    test::TempDir dir;
    for (const auto* folder : {"pdf", "pdf/broken"}) {
        for (const fs::directory_entry& entry : fs::directory_iterator(test::corpus_dir() / folder)) {
            if (entry.path().extension() != ".pdf") continue;
            SCOPED_TRACE(entry.path().filename().string());
            const fs::path out = dir / "salida.pdf";
            fs::remove(out);
            try {
                preserve(entry.path(), out, 2, false, dir.path());
                // As sound as the source: a damaged source may stay damaged.
                EXPECT_TRUE(checks_clean(out) || !checks_clean(entry.path()));
                const pdfium::Document copy(std::make_shared<const std::string>(test::read_file(out)));
                const pdfium::Document source(std::make_shared<const std::string>(test::read_file(entry.path())));
                EXPECT_EQ(copy.page_count(), source.page_count());
            } catch (const ConversionError& error) {
                EXPECT_TRUE(messages.contains(error.what())) << error.what();
            } catch (const std::exception& error) {
                // Reported with the worker's generic message.
                SUCCEED() << error.what();
            }
        }
    }
}

} // namespace
} // namespace vorlin::pdf
