/*
 * Exercises the path that lays emphasis over a copy of a PDF while keeping the original page
 * content. The fixture's preserve method opens the source, clones it, then renders, analyses,
 * emphasises and merges page by page before writing the copy. The tests read that copy back with
 * PDFium, QPDF and command-line tools, so they judge the finished file rather than internal state.
 * Others check one stage alone: refusals on opening, the counting of emphasised words, overlay
 * encodings, and the final comparison of the copy's text with the source's.
 */
#include "pdf/preserve.h"

#include "core/errors.h"
#include "pdf/analysis.h"
#include "support/ink_check.h"
#include "support/pdf_fixture.h"
#include "support/temp_dir.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <gtest/gtest.h>

#include <regex>

namespace vorlin::pdf {
namespace {

namespace fs = std::filesystem;

constexpr const char* HOLA = "BT /F1 24 Tf 10 40 Td (Hola mundo) Tj ET";

// Moves the bytes into a shared, immutable string, the form that both open_original and
// pdfium::Document take, so one buffer can serve both readers.
std::shared_ptr<const std::string> shared(std::string bytes)
{
    return std::make_shared<const std::string>(std::move(bytes));
}

// Returns the user message of a refusal, or an empty string when the document opens. Only
// ConversionError is caught: another exception escapes and fails the test instead of passing for
// "no refusal".
std::string refusal(const test::FixturePdf& spec)
{
    try {
        open_original(shared(test::make_pdf(spec)));
    } catch (const ConversionError& error) {
        return error.what();
    }
    return "";
}

TEST(OpenOriginal, RefusesEncryptedAndSignedDocuments)
{
    const std::string encrypted = "El PDF está cifrado. Usa una copia sin protección.";
    const std::string signed_ = "El PDF contiene una firma digital o un campo de firma. Usa una copia sin firma.";
    const test::FixturePage page{.content = HOLA};
    EXPECT_EQ(refusal({{page}, true}), encrypted); // opens without a password
    // A password that is really needed gives the same message as encryption that opens without
    // one.
    EXPECT_EQ(refusal({{page}, true, "secreta"}), encrypted);
    EXPECT_EQ(refusal({.pages = {page}, .perms = true}), signed_);
    EXPECT_EQ(refusal({.pages = {page}, .signature_field = true}), signed_);
    // Signature fields without widgets, inherited types, direct objects.
    EXPECT_EQ(refusal({.pages = {page}, .fields = "[<< /T (a) /Kids [<< /FT /Sig /T (b) >>] >>]"}), signed_);
    // Here the type sits on the parent and the child has none, the reverse of the case above.
    // Looking at only one level of the field tree would miss one of the two.
    EXPECT_EQ(refusal({.pages = {page}, .fields = "[<< /T (a) /FT /Sig /Kids [<< /T (b) >>] >>]"}), signed_);
    // The same tree shape with a text field opens, so it is the signature type that causes the
    // refusal and not the nesting.
    EXPECT_EQ(refusal({.pages = {page}, .fields = "[<< /T (a) /FT /Tx /Kids [<< /T (b) >>] >>] "}), "");
    EXPECT_EQ(refusal({.pages = {page}, .text_field = true}), "");
    EXPECT_EQ(refusal({.pages = {page}}), "");
}

TEST(OpenOriginal, ADocumentThatIsNoPdfFailsWithoutAUserMessage)
{
    try {
        // If nothing is thrown, the FAIL below ends the test. By default it records the failure
        // and returns rather than throwing, so the last handler cannot swallow it. The
        // ConversionError handler has to come first to be told apart from the general one.
        open_original(shared("esto no es un PDF"));
        FAIL();
    } catch (const ConversionError&) {
        FAIL() << "a parse failure must not look like a user message";
    } catch (const std::exception&) {
    }
}

// emphasize() over a plain image: a 6 x 10 black "glyph" at each x of `inked`.
struct Canvas {
    RgbImage image{200, 60};
    // Draws the ink and returns the glyph that describes it, so it must run before the image is
    // passed to emphasize. Skipped words are drawn too, except for one glyph left blank on
    // purpose: an alpha of 0 over their ink then shows a decision and not a lack of something to
    // paint.
    Glyph glyph(int x, std::string text = "a", bool bold = false)
    {
        for (int y = 20; y < 30; ++y)
            for (int i = x; i < x + 6; ++i) std::fill_n(image.at(i, y), 3, std::uint8_t{0});
        return Glyph{std::move(text), Box{double(x), 20, double(x + 6), 30}, Color{0, 0, 0}, bold};
    }
};

TEST(Emphasize, CountsEmphasisIntervalsPaintedAndNot)
{
    Canvas canvas;
    PageAnalysis page;
    // The word box is the whole canvas for each word; what tells them apart here is their glyphs,
    // origin and confidence.
    const auto word = [](std::string text, std::vector<Glyph> glyphs, WordOrigin origin = WordOrigin::Pdf,
                         double confidence = 100) {
        return Word{std::move(text), std::move(glyphs), Box{0, 0, 200, 60}, origin, confidence};
    };
    // "ab": its prefix "a" (40 % of 2 clusters, rounded up) is painted.
    page.words.push_back(word("ab", {canvas.glyph(10), canvas.glyph(20, "b")}));
    // A bold prefix counts as changed and paints nothing.
    page.words.push_back(word("cd", {canvas.glyph(30, "c", true), canvas.glyph(40, "d")}));
    // An OCR text of two words ("ef" and "gh"), confidence 70: two intervals painted.
    page.words.push_back(word("ef'gh",
                              {canvas.glyph(50, "e"), canvas.glyph(60, "f"), Glyph{"'", Box{68, 20, 69, 30}},
                               canvas.glyph(70, "g"), canvas.glyph(80, "h")},
                              WordOrigin::Ocr, 70));
    // Confidence 69.9: skipped without looking at the glyphs.
    page.words.push_back(word("ij", {canvas.glyph(90, "i"), canvas.glyph(100, "j")}, WordOrigin::Ocr, 69.9));
    // An OCR word without glyphs: skipped.
    page.words.push_back(word("kl", {}, WordOrigin::Ocr, 95));
    // A prefix glyph over blank paper: the word is incomplete.
    page.words.push_back(word("mn", {Glyph{"m", Box{110, 40, 116, 50}, Color{0, 0, 0}}, canvas.glyph(120, "n")}));
    // Shorter than the minimum length: not counted at all.
    page.words.push_back(word("o", {canvas.glyph(130, "o")}));

    // Emphasises 40 % of a word, with a minimum of two letters. For "ab" that is 0.8 of a cluster,
    // rounded up to one.
    const Emphasis result = emphasize(canvas.image, page, Options(40, 2));
    // The terms are "ab", "cd" and the two intervals of "ef'gh". A word counts here even if its
    // prefix was already bold and nothing was painted.
    EXPECT_EQ(result.changed, 1 + 1 + 2);
    // The terms are "ij" for its confidence, "kl" for having no glyphs and "mn" for a prefix
    // without ink. The single letter "o" appears in neither count.
    EXPECT_EQ(result.skipped, 1 + 1 + 1);
    // Samples the middle row of the glyphs, two pixels in from the left edge: the glyph drawn at
    // 10 is read at 12.
    const auto alpha = [&](int x) { return result.overlay.image.at(x, 25)[3]; };
    EXPECT_EQ(alpha(12), 255); // a
    EXPECT_EQ(alpha(22), 0);   // b: not in the prefix
    EXPECT_EQ(alpha(32), 0);   // c: bold already
    EXPECT_EQ(alpha(52), 255); // e
    EXPECT_EQ(alpha(62), 0);   // f
    EXPECT_EQ(alpha(72), 255); // g
    EXPECT_EQ(alpha(92), 0);   // low confidence
    EXPECT_EQ(alpha(132), 0);  // too short
}

// One page run through the whole preserving path, as the worker does it.
class Preserve : public testing::Test {
public:
    // Runs the whole path and returns the written file. The optional edit is called for each page
    // between analysis and emphasis, with the page index, so a test can replace words or set flags
    // as if recognition had produced them. The same index addresses the PDFium page and the page
    // of the copy, which therefore have to stay in step.
    fs::path preserve(const std::string& bytes, const std::function<void(PageAnalysis&, int)>& edit = {})
    {
        const auto source = shared(bytes);
        const OriginalPdf original = open_original(source);
        PreservedPdf copy = clone_original(original);
        const pdfium::Document document(source);
        for (int i = 0; i < document.page_count(); ++i) {
            const pdfium::Page page = document.page(i);
            const Rendering rendering = render(page);
            AnalysisSettings settings;
            settings.folder = dir.path();
            // Recognition stays off, so words come from the page's own text unless the edit adds
            // some.
            settings.ocr_enabled = false;
            PageAnalysis analysis = analyse(page, rendering, settings);
            if (edit) edit(analysis, i);
            // The resolution goes along because large pages are rendered below 300 dpi.
            const Emphasis emphasis = emphasize(rendering.image, analysis, Options(), {}, rendering.dpi);
            merge_emphasis(copy, i, page, rendering, emphasis.overlay, analysis);
        }
        const fs::path out = dir / "salida.pdf";
        // Several tests call this more than once in the same folder. Removing the old file first
        // keeps an earlier result from passing for a new one.
        fs::remove(out);
        copy.write(out);
        return out;
    }

    // Holds the analysis folder and the written copies of one test.
    test::TempDir dir;
};

// Renders page `index` of a PDF file with PDFium.
RgbImage rendered(const fs::path& file, int index = 0)
{
    const pdfium::Document document(shared(test::read_file(file)));
    return render(document.page(index)).image;
}

// The overlay must land on the rendered glyphs of each emphasised prefix:
// every pixel that got darker lies near a painted glyph's box, and each of
// them got darker.
void expect_overlay_on_prefixes(const test::FixturePage& page, Preserve& test)
{
    const std::string bytes = test::make_pdf({{page}});
    const fs::path out = test.preserve(bytes);
    const pdfium::Document document(shared(bytes));
    const pdfium::Page pdf_page = document.page(0);
    const Rendering before = render(pdf_page);
    // The expected boxes are computed apart from the run above: the words are read again from the
    // source, and the painted prefixes are derived with the same default options and the margin
    // for this resolution.
    PageAnalysis analysis;
    analysis.words = native_text(pdf_page, before).words;
    const std::vector<Box> boxes =
        test::painted_glyphs(before.image, analysis, Options(), coverage_margin(before.dpi));
    // Two letters from each of the two words. Stopping here on a wrong count matters, since the
    // loop over the gains would pass without checking anything if the list were empty.
    ASSERT_EQ(boxes.size(), 4u); // "Ho" and "mu"

    const test::InkChange change = test::ink_change(before.image, rendered(out), boxes);
    // No pixel may darken away from the boxes, and each box must gain more than 5,100. The first
    // catches a shifted overlay, the second one that is missing or too faint for some letter.
    EXPECT_EQ(change.stray, 0);
    for (const long gained : change.gained) EXPECT_GT(gained, 255 * 20);
}

TEST_F(Preserve, TheOverlayLandsOnThePrefixGlyphs)
{
    expect_overlay_on_prefixes({.content = HOLA}, *this);
}

TEST_F(Preserve, RotatedPagesAndOffsetBoxesGetTheOverlayInPlace)
{
    // A quarter turn swaps the rendered width and height, and the two directions put the origin in
    // opposite corners, so a mistake in one need not show in the other.
    expect_overlay_on_prefixes({.media_box = {0, 0, 200, 100}, .rotate = 90, .content = HOLA}, *this);
    expect_overlay_on_prefixes({.media_box = {0, 0, 200, 100}, .rotate = 270, .content = HOLA}, *this);
    expect_overlay_on_prefixes(
        {.media_box = {100, 200, 300, 300}, .content = "BT /F1 24 Tf 110 240 Td (Hola mundo) Tj ET"}, *this);
    // The crop box cuts the 300 x 200 page down to 200 x 100. The case before it moves the page's
    // origin to (100, 200) and the text with it, to (110, 240), so the words keep their distance
    // of 10 and 40 points from the corner.
    expect_overlay_on_prefixes({.media_box = {0, 0, 300, 200}, .crop_box = std::array<double, 4>{0, 0, 200, 100},
                                .content = HOLA},
                               *this);
}

TEST_F(Preserve, PagesTooLargeFor300DpiGetTheOverlayInPlace)
{
    // Analysed at the highest resolution that fits: an A3 page in landscape
    // at 287 dpi, an A2 page at 203.
    expect_overlay_on_prefixes({.media_box = {0, 0, 1191, 842}, .content = HOLA}, *this);
    // Both pages come to about 15.9 million pixels at these resolutions, 4,747 x 3,356 and 3,358 x
    // 4,748; the A3 page at 300 dpi would need about 17.4 million.
    expect_overlay_on_prefixes({.media_box = {0, 0, 1191, 1684}, .rotate = 90, .content = HOLA}, *this);
}

TEST_F(Preserve, WhatATaggedPageGainsIsAnArtifactAndItsStructureStays)
{
    for (const bool tagged : {true, false}) {
        SCOPED_TRACE(tagged ? "tagged" : "untagged");
        // The page's text is marked as content 0 of a paragraph, which is what the structure tree
        // refers to further down.
        test::FixturePdf spec{{{.content = std::string("/P <</MCID 0>> BDC ") + HOLA + " EMC"}}};
        spec.tagged = tagged;
        const fs::path out = preserve(test::make_pdf(spec));
        EXPECT_NE(test::run_tool("qpdf --check", out).find("No syntax or stream encoding errors"), std::string::npos);

        QPDF after;
        after.processFile(out.c_str());
        QPDFPageObjectHelper page = QPDFPageDocumentHelper(after).getAllPages().at(0);
        QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
        ASSERT_TRUE(contents.isArray());
        // What was added is the last stream of the contents array, after the source's own.
        const auto data = contents.getArrayItem(contents.getArrayNItems() - 1).getStreamData();
        const std::string added(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        // rfind from position 0 tests for a prefix. The leading Q ends the state saved around the
        // source's content before the artifact opens, so the mark encloses only the addition.
        // Comparing with the flag also demands that an untagged page has no such mark.
        EXPECT_EQ(added.rfind("\nQ\n/Artifact BMC\nq\n", 0) == 0, tagged) << added;
        // The size is checked first because size() - 6 would wrap around on a shorter string.
        EXPECT_EQ(added.size() >= 6 && added.compare(added.size() - 6, 6, "Q\nEMC\n") == 0, tagged) << added;
        if (!tagged) continue;
        // The structure tree still points at the page's own marked content.
        QPDFObjectHandle tree = after.getRoot().getKey("/StructTreeRoot");
        ASSERT_TRUE(tree.isDictionary());
        QPDFObjectHandle paragraph = tree.getKey("/K").getArrayItem(0);
        EXPECT_EQ(paragraph.getKey("/S").getName(), "/P");
        // Still the number of the marked content in the page's stream; renumbering either side
        // would cut the paragraph off from its text.
        EXPECT_EQ(paragraph.getKey("/K").getIntValue(), 0);
        // Compares object identity: the tree has to point at the very page that is in the page
        // list, not at a duplicate of it.
        EXPECT_EQ(paragraph.getKey("/Pg").getObjGen(), page.getObjectHandle().getObjGen());
        EXPECT_TRUE(after.getRoot().getKey("/MarkInfo").getKey("/Marked").getBoolValue());
    }
}

TEST_F(Preserve, TheTextAndTheFileStaySound)
{
    // The source is written to disk as well, so that the same tool can extract the text of both
    // files. The second page is empty, which covers a page with nothing to emphasise.
    const fs::path source = dir.write("origen.pdf", test::make_pdf({{{.content = HOLA}, {.content = ""}}}));
    const fs::path out = preserve(test::read_file(source));
    // The overlay is an image and recognition is off, so the extracted text must come out
    // identical.
    EXPECT_EQ(test::run_tool("pdftotext {} -", out), test::run_tool("pdftotext {} -", source));
    EXPECT_NE(test::run_tool("qpdf --check", out).find("No syntax or stream encoding errors"), std::string::npos);
}

TEST_F(Preserve, PagesWithoutEmphasisStayAsTheyWere)
{
    // Both pages take their resources from the page tree. Adding the overlay image to that shared
    // dictionary would change the second page too.
    test::FixturePdf spec{{{.content = HOLA, .shared_resources = true}, {.content = "", .shared_resources = true}}};
    const std::string source = test::make_pdf(spec);
    const fs::path out = preserve(source);

    QPDF before, after;
    before.processMemoryFile("antes", source.data(), source.size());
    after.processFile(out.c_str());
    auto pages_before = QPDFPageDocumentHelper(before).getAllPages();
    auto pages_after = QPDFPageDocumentHelper(after).getAllPages();
    ASSERT_EQ(pages_after.size(), 2u);
    // Joins the undecoded content bytes and the page's key names. Recompressing the stream or
    // adding a key would therefore show, even where the page still looked the same.
    const auto describe = [](QPDFPageObjectHelper& page) {
        QPDFObjectHandle dict = page.getObjectHandle();
        const auto data = dict.getKey("/Contents").getRawStreamData();
        std::string keys;
        for (const std::string& key : dict.getKeys()) keys += key;
        return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()) + keys;
    };
    EXPECT_EQ(describe(pages_after[1]), describe(pages_before[1]));
    EXPECT_FALSE(pages_after[1].getObjectHandle().hasKey("/Resources")); // still the page tree's
    // The emphasised page has the source's content in q ... Q and one overlay after it.
    QPDFObjectHandle contents = pages_after[0].getObjectHandle().getKey("/Contents");
    ASSERT_TRUE(contents.isArray());
    // The three streams are the opening q, the source's content and the overlay.
    EXPECT_EQ(contents.getArrayNItems(), 3);
    // Two bytes: the q and its line end.
    EXPECT_EQ(contents.getArrayItem(0).getStreamData()->getSize(), 2u);
    // Its resources gained an image; the page tree's shared ones did not.
    EXPECT_TRUE(pages_after[0].getAttribute("/Resources", false).getKey("/XObject").hasKey("/VrlOverlay1"));
    // getAttribute follows inheritance, so for this page it looks into the page tree's dictionary.
    // Passing false asks QPDF not to give the page a private copy while it is being read.
    EXPECT_FALSE(pages_after[1].getAttribute("/Resources", false).getKey("/XObject").hasKey("/VrlOverlay1"));
}

// Builds a recognised word without glyphs, with its box in pixels of the rendering. Emphasis skips
// such words, so they matter only to the text layer.
Word ocr(std::string text, Box box, double confidence = 90, int angle = 0)
{
    return Word{std::move(text), {}, box, WordOrigin::Ocr, confidence, angle};
}

TEST_F(Preserve, RecognisedWordsBecomeAnInvisibleSearchableLayer)
{
    const std::string blank = test::make_pdf({{{.content = ""}, {.content = ""}}});
    // Each page gets a different second word, to show that the layer is written per page.
    // Confidence 70 is kept and 69 dropped, while the Chinese word is left out in spite of its 90.
    const fs::path out = preserve(blank, [](PageAnalysis& page, int index) {
        page.words = {ocr("Señal", {100, 100, 300, 150}), ocr(index == 0 ? "ñandú" : "árbol", {310, 100, 450, 150}, 70),
                      ocr("baja", {100, 200, 200, 250}, 69), ocr("中文", {220, 200, 320, 250})};
    });
    const std::string text = test::run_tool("pdftotext {} -", out);
    // The two boxes are separate words on one line, and extraction has to put a space between
    // them.
    EXPECT_NE(text.find("Señal ñandú"), std::string::npos) << text;
    EXPECT_NE(text.find("Señal árbol"), std::string::npos) << text;
    EXPECT_EQ(text.find("baja"), std::string::npos);
    EXPECT_EQ(text.find("中"), std::string::npos);
    // Nothing shows: the words are invisible.
    const RgbImage image = rendered(out);
    // A blank page has to stay pure white in each channel; one darker value would mean that the
    // text layer is drawn.
    for (std::size_t i = 0; i < image.pixels.size(); ++i) ASSERT_EQ(image.pixels[i], 255);
    // One embedded font serves both pages.
    const std::string objects = test::run_tool("qpdf --qdf --object-streams=disable {} -", out);
    const std::regex type0("/Subtype /Type0");
    EXPECT_EQ(std::distance(std::sregex_iterator(objects.begin(), objects.end(), type0), std::sregex_iterator()), 1);
    EXPECT_NE(test::run_tool("qpdf --check", out).find("No syntax or stream encoding errors"), std::string::npos);
}

TEST_F(Preserve, APageWithItsOwnHiddenLayerGetsNoSecondOne)
{
    const fs::path out = preserve(test::make_pdf({{{.content = ""}}}), [](PageAnalysis& page, int) {
        page.has_hidden = true;
        page.words = {ocr("Señal", {100, 100, 300, 150})};
    });
    // The lone form feed is what pdftotext writes at the end of a page, so no word was added.
    EXPECT_EQ(test::run_tool("pdftotext {} -", out), "\f");
}

TEST_F(Preserve, RotatedWordsAreAnchoredAndTurned)
{
    // Page of 200 x 100 pt = 834 x 417 px; pdftotext -bbox gives points from the top left.
    struct Case {
        const char* text;
        int angle;
        Box box;
    };
    // Boxes are upright in page pixels whatever the angle, so the words turned by 90 and 270
    // degrees have narrow, tall ones of 50 x 300.
    const Case cases[] = {{"cero", 0, {100, 100, 300, 150}},
                          {"noventa", 90, {400, 50, 450, 350}},
                          {"ciento", 180, {500, 300, 700, 350}},
                          {"doscientos", 270, {750, 50, 800, 350}}};
    const fs::path out = preserve(test::make_pdf({{{.content = ""}}}), [&](PageAnalysis& page, int) {
        for (const Case& c : cases) page.words.push_back(ocr(c.text, c.box, 90, c.angle));
    });
    const std::string boxes = test::run_tool("pdftotext -bbox {} -", out);
    for (const Case& c : cases) {
        // The four coordinates are captured only when this word follows them directly, which ties
        // the box to its text.
        const std::regex line(std::string(R"re(xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">)re") +
                              c.text + "<");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(boxes, m, line)) << c.text << "\n" << boxes;
        // Points per pixel at 300 dpi, 0.24. The box of "cero" has its centre at pixel (200, 125),
        // so the word is expected around (48, 30) points.
        const double k = 72.0 / 300;
        const double cx = (std::stod(m[1]) + std::stod(m[3])) / 2, cy = (std::stod(m[2]) + std::stod(m[4])) / 2;
        // Centres are compared and not edges, with 8 points of slack, because the extracted box
        // follows the font's metrics rather than the box given.
        EXPECT_NEAR(cx, (c.box[0] + c.box[2]) / 2 * k, 8) << c.text;
        EXPECT_NEAR(cy, (c.box[1] + c.box[3]) / 2 * k, 8) << c.text;
    }
}

} // namespace
} // namespace vorlin::pdf

namespace vorlin::pdf {
namespace {

struct Fill {
    Rect rect;
    // Called with page coordinates, not with positions inside the rectangle.
    std::function<std::array<std::uint8_t, 4>(int x, int y)> pixel; // straight RGBA
};

// Every encoding of the overlay shows the same: the composite over the page.
TEST_F(Preserve, EveryOverlayEncodingShowsItsPixels)
{
    const auto solid = [](std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
        return [=](int, int) { return std::array<std::uint8_t, 4>{r, g, b, a}; };
    };
    // The last case has 150 levels of red by 40 of green, 6,000 colours, far more than a palette
    // of 256 holds.
    const std::vector<std::vector<Fill>> cases = {
        {{{100, 100, 140, 140}, solid(200, 0, 0, 255)}},                                       // stencil
        {{{100, 100, 140, 140}, solid(200, 0, 0, 255)}, {{200, 100, 240, 140}, solid(0, 0, 200, 255)}}, // palette
        {{{100, 100, 140, 140}, solid(0, 120, 0, 128)}},                                       // partial alpha
        {{{100, 100, 400, 140}, [](int x, int y) {                                             // over 256 colours
              return std::array<std::uint8_t, 4>{std::uint8_t((x - 100) / 2), std::uint8_t((y - 100) * 2), 90, 255};
          }}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const auto source = shared(test::page_pdf(""));
        const OriginalPdf original = open_original(source);
        PreservedPdf copy = clone_original(original);
        const pdfium::Document document(source);
        const pdfium::Page page = document.page(0);
        const Rendering rendering = render(page);
        // The overlay is as large as the rendering, so patches are placed by page pixel.
        Overlay overlay{RgbaImage(rendering.width(), rendering.height()), std::nullopt, {}};
        for (const Fill& fill : cases[i]) {
            Patch patch{RgbaImage(fill.rect.right - fill.rect.left, fill.rect.bottom - fill.rect.top), fill.rect};
            for (int y = fill.rect.top; y < fill.rect.bottom; ++y)
                for (int x = fill.rect.left; x < fill.rect.right; ++x) {
                    const auto p = fill.pixel(x, y);
                    // The colour is asked for by page position and stored relative to the patch's
                    // corner.
                    std::copy(p.begin(), p.end(), patch.image.at(x - fill.rect.left, y - fill.rect.top));
                }
            composite(overlay, patch);
        }
        // The empty analysis adds no words, so the only change to the page is the image.
        merge_emphasis(copy, 0, page, rendering, overlay, PageAnalysis{});
        const fs::path out = dir / ("capa" + std::to_string(i) + ".pdf");
        copy.write(out);

        const RgbImage shown = rendered(out);
        // Samples one pixel in from the border and then every seventh, since edges may blend with
        // their neighbours when the image is drawn.
        for (const Fill& fill : cases[i])
            for (int y = fill.rect.top + 1; y < fill.rect.bottom - 1; y += 7)
                for (int x = fill.rect.left + 1; x < fill.rect.right - 1; x += 7) {
                    const auto p = fill.pixel(x, y);
                    const double a = p[3] / 255.0;
                    // Source over white paper. Green 120 at alpha 128 gives 120 x 0.502 + 255 x
                    // 0.498, about 187; the tolerance of 3 absorbs rounding.
                    for (int c = 0; c < 3; ++c)
                        ASSERT_NEAR(shown.at(x, y)[c], p[std::size_t(c)] * a + 255 * (1 - a), 3)
                            << "at " << x << "," << y;
                }
        EXPECT_EQ(shown.at(50, 50)[0], 255); // untouched paper
    }
}

// The print of the first page of `bytes`, as the worker reads the source.
TextPrint print_of(const std::string& bytes)
{
    const pdfium::Document document(shared(bytes));
    return text_prints(document.page(0), 0).whole;
}

// As with refusal above, an empty string means that the copy was accepted.
std::string copy_refusal(const fs::path& copy, int pages, const std::vector<ReadPage>& read)
{
    try {
        check_copy(copy, pages, read);
    } catch (const ConversionError& error) {
        return error.what();
    }
    return "";
}

TEST(CheckCopy, ACopyWithoutTheSourcesPagesOrWordsIsNoResult)
{
    // A copy whose one page was null once reported four emphasised words.
    test::TempDir dir;
    const std::string PAGES = "La copia del PDF no conserva todas sus páginas. Prueba el modo lectura o simplifica el archivo.";
    const std::string LOST = "La página 1 perdió su texto en la copia. Prueba el modo lectura o quita esa página.";
    const TextPrint hola = print_of(test::page_pdf(HOLA));
    // Four letters and five: the space does not count.
    ASSERT_EQ(hola.letters, 9u);
    // Text rendering mode 3 draws nothing, so the extra word is invisible but can still be
    // extracted.
    const std::string added = std::string(HOLA) + " BT 3 Tr /F1 10 Tf 10 10 Td (vorlin) Tj ET";
    // The page tree counts one page, but the object it lists is null.
    const std::string null_page = test::raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                 "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "null"});
    struct Case {
        const char* name;
        std::string copy;
        int pages;
        bool changed;
        std::string message;
    };
    // The flag says whether words were added to the page. Without it the text has to match
    // exactly; with it, additions are accepted after the source's text but not in front. "Hola
    // mando" also has nine letters, so comparing lengths would not notice that change.
    const Case cases[] = {
        {"the page as it was", test::page_pdf(HOLA), 1, false, ""},
        {"our words after the page's own", test::page_pdf(added), 1, true, ""},
        {"words added to a page said to be unchanged", test::page_pdf(added), 1, false, LOST},
        {"a null page", null_page, 1, false, PAGES},
        {"a page missing", test::page_pdf(HOLA), 2, false, PAGES},
        {"its words gone", test::page_pdf(""), 1, true, LOST},
        {"its words changed", test::page_pdf("BT /F1 24 Tf 10 40 Td (Hola mando) Tj ET"), 1, true, LOST},
        {"our words in front of the page's own",
         test::page_pdf("BT 3 Tr /F1 10 Tf 10 10 Td (vorlin) Tj ET " + std::string(HOLA)), 1, true, LOST},
    };
    for (const Case& c : cases) {
        const fs::path copy = dir.write("copia.pdf", c.copy);
        EXPECT_EQ(copy_refusal(copy, c.pages, {{hola, c.changed}}), c.message) << c.name;
    }
}

} // namespace
} // namespace vorlin::pdf
