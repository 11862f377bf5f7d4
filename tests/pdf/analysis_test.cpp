#include "pdf/analysis.h"

#include "core/errors.h"
#include "ocr/page_cache.h"
#include "pdf/image_regions.h"
#include "support/pdf_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace vorlin::pdf {
namespace {

namespace fs = std::filesystem;

// The tests compare the complete list of warnings with these texts, so wording, number and order
// all count.
constexpr const char* HIDDEN =
    "Se conserva la capa de texto invisible existente; el OCR no la reemplaza ni la duplica.";
constexpr const char* HIDDEN_AND_ADDED =
    "Se conserva la capa de texto invisible existente; el OCR solo añade el texto que esa capa no cubre. Revisa "
    "nombres, cifras, tildes y orden de lectura.";
constexpr const char* EMPTY = "Página vacía o sin texto recuperable; no se incorpora texto de esta página.";
constexpr const char* OCR_OFF = "OCR desactivado: el texto de imágenes no se reconoce ni recibe énfasis.";
constexpr const char* OCR_ADDED = "Texto reconocido por OCR; revisa nombres, cifras, tildes y orden de lectura.";
constexpr const char* OCR_EMPTY = "El OCR no ha encontrado texto reconocible; la página se conserva sin énfasis.";

// Scales the unit square of the image to 200 x 100 pt, the whole default page. The trailing space
// lets further operators be appended.
constexpr const char* IMAGE = "q 200 0 0 100 0 0 cm /Im1 Do Q ";
constexpr const char* HOLA = "BT /F1 24 Tf 10 40 Td (Hola mundo) Tj ET";

// Whatever the text, the word gets a single glyph that shares its box, so a test can check that
// both boxes are moved together.
Word ocr_word(std::string text, Box box, double confidence = 90)
{
    return Word{std::move(text), {Glyph{"x", box}}, box, WordOrigin::Ocr, confidence, 0};
}

// A document of one page, loaded with PDFium and rendered.
struct Loaded {
    explicit Loaded(const std::string& bytes)
        : document(std::make_shared<const std::string>(bytes)), page(document.page(0)), rendering(render(page))
    {
    }
    // Members are built in the order declared here, whatever the initialiser list says: the page
    // comes from the document and the rendering from the page, so this order must not change.
    pdfium::Document document;
    pdfium::Page page;
    Rendering rendering;
};

// analyse() with a recogniser that counts its calls and returns `words`.
class Analysis : public testing::Test {
protected:
    // Replaces the folder and recogniser of the settings it is given and leaves the rest, such as
    // force or the cache file, to the caller. The counters are not reset, so they add up over all
    // runs of a test.
    PageAnalysis run(const std::string& content, AnalysisSettings settings = {}, double width = 200,
                     double height = 100)
    {
        Loaded loaded(test::page_pdf(content, width, height));
        settings.folder = dir.path();
        settings.recognize = [this](const RgbImage& image, const fs::path&, ocr::Orientation orientation) {
            ++calls;
            sizes.emplace_back(image.width, image.height);
            orientations.push_back(orientation);
            // The same words are returned for every image, in the coordinates of that image, not
            // of the page.
            return words;
        };
        return analyse(loaded.page, loaded.rendering, settings);
    }

    test::TempDir dir;
    std::vector<Word> words;
    int calls = 0;
    std::vector<std::pair<int, int>> sizes;          // of each image given to the engine
    // Filled in step with `sizes`: entry i of both describes the same call.
    std::vector<ocr::Orientation> orientations;
};

// The three colour components differ, so swapped channels would show: 0.8, 0.4 and 0.2 of 255 are
// 204, 102 and 51.
TEST(Render, DrawsThePageAt300DpiInRedGreenBlueOrder)
{
    Loaded loaded(test::page_pdf("0.8 0.4 0.2 rg 0 0 100 100 re f"));
    EXPECT_EQ(loaded.rendering.width(), 834); // 200 pt = 833.3 px, rounded up
    EXPECT_EQ(loaded.rendering.height(), 417);
    // The square is 100 pt wide, about 416 pixels, and as tall as the page, so x = 10 is inside it
    // and x = 800 is bare paper.
    const std::uint8_t* inked = loaded.rendering.image.at(10, 400);
    EXPECT_EQ((std::array{inked[0], inked[1], inked[2]}), (std::array<std::uint8_t, 3>{204, 102, 51}));
    const std::uint8_t* paper = loaded.rendering.image.at(800, 10);
    EXPECT_EQ((std::array{paper[0], paper[1], paper[2]}), (std::array<std::uint8_t, 3>{255, 255, 255}));
}

TEST(Render, LargePagesAreReadAtTheHighestResolutionThatFits)
{
    struct Case {
        double width, height;
        int dpi; // 0: refused
        int pixels_x, pixels_y;
    };
    // The resolution is the highest whole number that fits. For A3, 288 dpi would give 4764 x 3368
    // = 16,045,152 pixels, over the limit, while 287 dpi gives 4748 x 3357 = 15,939,036. Each side
    // is rounded up to a whole pixel before the two are multiplied.
    const Case cases[] = {
        {595, 842, 300, 2480, 3509},    // A4
        {950, 950, 300, 3959, 3959},    // just within 16 million pixels at 300 dpi
        {1191, 842, 287, 4748, 3357},   // A3 in landscape
        {1191, 1684, 203, 3358, 4748},  // A2
        {2160, 2160, 133, 3990, 3990},  // a 30-inch poster
        {14'400, 1'000, 0, 0, 0},       // would need 79 dpi (16 million pixels)
        {14'400, 10, 0, 0, 0},          // a sliver: would need 80 dpi (16,000 pixels a side)
        {14'400, 14'400, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const pdfium::Document document(std::make_shared<const std::string>(test::page_pdf("", c.width, c.height)));
        try {
            const Rendering rendering = render(document.page(0));
            // Also catches a page that should have been refused: a case with dpi 0 that renders
            // fails here, and a case that should render but throws fails in the handler.
            EXPECT_EQ(rendering.dpi, c.dpi);
            EXPECT_EQ(rendering.width(), c.pixels_x);
            EXPECT_EQ(rendering.height(), c.pixels_y);
            EXPECT_LE(long(rendering.width()) * rendering.height(), MAX_PIXELS);
        } catch (const ConversionError& error) {
            EXPECT_EQ(c.dpi, 0);
            EXPECT_STREQ(error.what(), "La página supera el límite de 16 millones de píxeles para el análisis PDF/OCR.");
        }
    }
}

TEST(NativeText, ReadsWordsWithBoxesColoursAndWeights)
{
    Loaded loaded(test::page_pdf("0.2 0.4 0.6 rg BT /F1 24 Tf 10 40 Td (Hola ) Tj /F2 24 Tf (mundo) Tj ET"));
    const NativeText native = native_text(loaded.page, loaded.rendering);
    EXPECT_EQ(native.text, "Hola mundo");
    EXPECT_FALSE(native.has_hidden);
    // Fatal, because the references below index into the list.
    ASSERT_EQ(native.words.size(), 2u);
    const Word& hola = native.words[0];
    EXPECT_EQ(hola.text, "Hola");
    EXPECT_EQ(hola.origin, WordOrigin::Pdf);
    ASSERT_EQ(hola.glyphs.size(), 4u);
    // The fill colour 0.2 0.4 0.6 scaled to 255 gives 51, 102, 153. Colour and weight belong to
    // the glyph, not to the word.
    EXPECT_EQ(hola.glyphs[0].color, (Color{51, 102, 153}));
    EXPECT_FALSE(hola.glyphs[0].bold);
    EXPECT_TRUE(native.words[1].glyphs[0].bold);
    // 10 pt from the left, the baseline 40 pt up on a 100 pt page.
    EXPECT_NEAR(hola.box[0], 10 * 300 / 72.0, 12); // the H has a side bearing
    // The image's y axis runs downwards, so a baseline 40 pt above the bottom lies 60 pt below the
    // top, at 250 pixels.
    EXPECT_NEAR(hola.box[3], 60 * 300 / 72.0, 8);
    for (const Glyph& g : hola.glyphs) {
        // A glyph's box is optional, so it is tested before it is dereferenced.
        ASSERT_TRUE(g.box);
        EXPECT_GT((*g.box)[2], (*g.box)[0]);
        EXPECT_GE((*g.box)[0], hola.box[0]);
        EXPECT_LE((*g.box)[2], hola.box[2]);
    }
}

TEST(NativeText, ControlCodesOfAFontWithoutAUnicodeMapBecomeSpaces)
{
    // The font maps A, B and C to U+0003, U+001F and U+000C, D to code 0
    // and E to a lone surrogate: the controls and code 0 become spaces, the
    // surrogate the replacement character (the text stays valid UTF-8),
    // which parts words.
    test::FixturePdf spec;
    spec.pages.push_back({.content = "BT /F1 24 Tf 10 40 Td (HolaAmundoBCadiosDfinEya) Tj ET",
                          .f1_unicode = "<41> <0003> <42> <001F> <43> <000C> <44> <0000> <45> <D800>"});
    Loaded loaded(test::make_pdf(spec));
    const NativeText native = native_text(loaded.page, loaded.rendering);
    // B and C each leave a space, hence two between "mundo" and "adios". The extra space stays in
    // the text but makes no empty word, and the replacement character is part of no word.
    EXPECT_EQ(native.text, "Hola mundo  adios fin\uFFFDya");
    std::vector<std::string> words;
    for (const Word& word : native.words) words.push_back(word.text);
    EXPECT_EQ(words, (std::vector<std::string>{"Hola", "mundo", "adios", "fin", "ya"}));
}

// Render mode 3 paints nothing and mode 7 only adds the glyphs to the clipping path, so neither
// shows on the page.
TEST(NativeText, InvisibleAndClippingTextIsHidden)
{
    for (const int mode : {3, 7}) {
        Loaded loaded(test::page_pdf("BT " + std::to_string(mode) + " Tr /F1 24 Tf 10 40 Td (Hola) Tj ET"));
        const NativeText native = native_text(loaded.page, loaded.rendering);
        EXPECT_TRUE(native.has_hidden) << mode;
        EXPECT_TRUE(native.words.empty()) << mode;
        // Each of the four hidden letters leaves one space in the text.
        EXPECT_EQ(native.text, "    ") << mode;
    }
}

TEST(Overlaps, TestsGlyphCentresAgainstTheBoxEdgesIncluded)
{
    // The first glyph has its centre at (15, 15). The second has no box and must be passed over
    // without matching or failing.
    const Word native{"ab", {Glyph{"a", Box{10, 10, 20, 20}}, Glyph{"b", std::nullopt}}, Box{10, 10, 20, 20}};
    const struct {
        Box box;
        bool expected;
    } cases[] = {
        {{0, 0, 15, 15}, true},   // the centre (15, 15) on the corner
        {{0, 0, 14.9, 30}, false},
        {{15.1, 0, 30, 30}, false},
        {{12, 12, 18, 18}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(overlaps(ocr_word("x", c.box), {native}), c.expected);
    // Without native words nothing can collide, however large the box.
    EXPECT_FALSE(overlaps(ocr_word("x", {0, 0, 100, 100}), {}));
}

TEST(HasImages, LooksIntoFormsTwentyLevelsDeep)
{
    // `depth` is the number of nested forms around the image. Past the limit the search gives up
    // and reports no image; it does not throw.
    const auto found = [](int depth) {
        test::FixturePdf spec;
        spec.pages.push_back(test::FixturePage{{0, 0, 200, 100}, std::nullopt, 0, "/Fm1 Do", depth});
        const pdfium::Document document(std::make_shared<const std::string>(test::make_pdf(spec)));
        return has_images(document.page(0));
    };
    EXPECT_TRUE(found(1));
    EXPECT_TRUE(found(19)); // the image is an object of the twentieth level
    EXPECT_FALSE(found(20));
    const pdfium::Document plain(std::make_shared<const std::string>(test::page_pdf(HOLA)));
    EXPECT_FALSE(has_images(plain.page(0)));
}

TEST_F(Analysis, BlankPagesAreNotRecognised)
{
    // A page of one flat colour counts as blank just like one with no content at all, so the
    // recogniser is not called for either.
    for (const char* content : {"", "0 0 1 rg 0 0 200 100 re f"}) {
        const PageAnalysis page = run(content);
        EXPECT_EQ(page.warnings, std::vector<std::string>{EMPTY}) << content;
        EXPECT_FALSE(page.ocr);
        EXPECT_TRUE(page.words.empty());
    }
    EXPECT_EQ(calls, 0);
}

TEST_F(Analysis, ATextPageWithoutImagesKeepsItsTextLayerOnly)
{
    const PageAnalysis page = run(HOLA);
    EXPECT_EQ(page.text, "Hola mundo");
    EXPECT_EQ(page.words.size(), 2u);
    EXPECT_TRUE(page.warnings.empty());
    EXPECT_FALSE(page.ocr);
    // With a readable text layer and no image there is nothing to recognise.
    EXPECT_EQ(calls, 0);
}

TEST_F(Analysis, HiddenTextOverAScanIsRecognisedOrReportedWithOcrOff)
{
    // Render mode 3 puts an invisible "Hola" over an image that fills the page, as in a scan with
    // an earlier OCR layer.
    const std::string scan = std::string(IMAGE) + "BT 3 Tr /F1 24 Tf 10 40 Td (Hola) Tj ET";
    words = {ocr_word("Hola", {40, 150, 140, 200})};
    const PageAnalysis recognised = run(scan);
    // Said once: the layer stays, the engine adds only what it leaves out.
    EXPECT_EQ(recognised.warnings, std::vector<std::string>{HIDDEN_AND_ADDED});
    EXPECT_TRUE(recognised.has_hidden);
    EXPECT_TRUE(recognised.ocr);
    // The four spaces come from the hidden letters, the word from the recogniser. Hidden text
    // yields no words, so nothing collides with the recognised one and it is kept.
    EXPECT_EQ(recognised.text, "    Hola"); // no paragraph break after white space only
    ASSERT_EQ(recognised.words.size(), 1u);
    EXPECT_EQ(recognised.words[0].origin, WordOrigin::Ocr);

    AnalysisSettings off;
    off.ocr_enabled = false;
    const PageAnalysis unread = run(scan, off);
    // With OCR off the hidden layer is still reported, followed by the notice that images were not
    // read.
    EXPECT_EQ(unread.warnings, (std::vector<std::string>{HIDDEN, OCR_OFF}));
    EXPECT_FALSE(unread.ocr);
    // The counter covers both runs, so one call means that the second run did not reach the
    // recogniser.
    EXPECT_EQ(calls, 1);
}

TEST_F(Analysis, RecognisedWordsOverTheTextLayerAreDropped)
{
    // "Hola" lies near (49..150, 178..250) px: a box around it collides.
    words = {ocr_word("Hola", {30, 150, 140, 260}), ocr_word("pie", {600, 300, 700, 350})};
    const PageAnalysis page = run(std::string(IMAGE) + HOLA);
    EXPECT_TRUE(page.ocr);
    // Recognised text is appended after a paragraph break. Only "pie" arrives, since the other
    // word lies over the native "Hola".
    EXPECT_EQ(page.text, "Hola mundo\n\npie");
    ASSERT_EQ(page.words.size(), 3u);
    EXPECT_EQ(page.words[2].text, "pie");
    EXPECT_EQ(page.warnings, std::vector<std::string>{OCR_ADDED});

    words = {ocr_word("Hola", {30, 150, 140, 260})};
    const PageAnalysis unchanged = run(std::string(IMAGE) + HOLA);
    // The flag tells that recognition ran, not that it added something. When every word is
    // dropped, the text stays as it was and no warning is given.
    EXPECT_TRUE(unchanged.ocr);
    EXPECT_EQ(unchanged.text, "Hola mundo");
    EXPECT_TRUE(unchanged.warnings.empty());
}

TEST_F(Analysis, AScanWithoutRecognisableTextSaysSo)
{
    // `words` is empty here, so the recogniser runs and finds nothing, which gives a warning of
    // its own and not the one for an empty page.
    const PageAnalysis page = run(IMAGE);
    EXPECT_EQ(page.warnings, std::vector<std::string>{OCR_EMPTY});
    EXPECT_TRUE(page.ocr);
    EXPECT_EQ(calls, 1);
}

TEST_F(Analysis, OnTextPagesOnlyTheImagesAreRecognisedUpright)
{
    // A text page of 400 x 300 pt with figures. Each case: the images, the
    // crops the engine is given (pixels at 300 dpi, a 12-pixel margin).
    const auto px = [](double pt) { return static_cast<int>(std::lround(pt * 300 / 72)); };
    // The arguments go position first, but the matrix takes the scale first and the offset last,
    // with y measured from the bottom of the page.
    const auto image = [](double x, double y, double w, double h) {
        return "q " + std::to_string(w) + " 0 0 " + std::to_string(h) + " " + std::to_string(x) + " " +
               std::to_string(y) + " cm /Im1 Do Q ";
    };
    struct Case {
        const char* name;
        std::string images;
        std::vector<std::pair<int, int>> crops;
    };
    // A 120 x 80 pt figure measures 500 x 333 pixels, and 12 pixels of margin on each side make
    // the crop 524 x 357. The two touching images of 60 pt give that same single crop. In the
    // form, 50 units scaled by 2 and 1.5 become 100 x 75 pt; scaled by 0.5 they become 25 x 25 pt,
    // which is too small to be read.
    const Case cases[] = {
        {"a figure", image(200, 100, 120, 80), {{px(120) + 24, px(80) + 24}}},
        {"a 40 x 40 pt logo is not worth it", image(300, 200, 40, 40), {}},
        {"a thin rule is not worth it", image(20, 20, 360, 4), {}},
        {"two touching images are one region", image(200, 100, 60, 80) + image(260, 100, 60, 80),
         {{px(120) + 24, px(80) + 24}}},
        {"two figures apart, top first", image(20, 20, 100, 80) + image(200, 180, 100, 80),
         {{px(100) + 24, px(80) + 24}, {px(100) + 24, px(80) + 24}}},
        // The fixture's form draws the image 50 x 50 units at its origin.
        {"an image inside a form, through the form's matrix", "q 2 0 0 1.5 200 100 cm /Fm1 Do Q",
         {{px(100) + 24, px(75) + 24}}},
        {"an image in a form drawn small is small", "q 0.5 0 0 0.5 200 100 cm /Fm1 Do Q", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These lists belong to the fixture and would otherwise carry the crops of the previous
        // case into this one.
        sizes.clear();
        orientations.clear();
        Loaded loaded(test::page_pdf(c.images + HOLA, 400, 300));
        AnalysisSettings settings;
        settings.folder = dir.path();
        settings.recognize = [this](const RgbImage& img, const fs::path&, ocr::Orientation orientation) {
            sizes.emplace_back(img.width, img.height);
            orientations.push_back(orientation);
            return std::vector<Word>{};
        };
        const PageAnalysis page = analyse(loaded.page, loaded.rendering, settings);
        // A page whose images are all too small is not marked as recognised.
        EXPECT_EQ(page.ocr, !c.crops.empty());
        // Fatal, because the loop below pairs each recorded crop with the expected one at the same
        // index.
        ASSERT_EQ(sizes.size(), c.crops.size());
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            EXPECT_NEAR(sizes[i].first, c.crops[i].first, 3);
            EXPECT_NEAR(sizes[i].second, c.crops[i].second, 3);
            EXPECT_EQ(orientations[i], ocr::Orientation::assumed_upright);
        }
    }
}

TEST_F(Analysis, WordsFoundInARegionLandWhereTheRegionIs)
{
    // The figure's top left corner at (200, 120) pt from the top left of a
    // 400 x 300 pt page; the crop starts 12 pixels before it.
    words = {ocr_word("Figura", {12, 12, 112, 52})};
    const PageAnalysis page = run("q 120 0 0 80 200 100 cm /Im1 Do Q " + std::string(HOLA), {}, 400, 300);
    ASSERT_EQ(calls, 1);
    ASSERT_EQ(page.words.size(), 3u);
    const Word& found = page.words[2];
    EXPECT_EQ(found.text, "Figura");
    // The corner lies at about (833, 500) pixels, so the crop starts at about (821, 488). Adding
    // that to the word's own (12, 12) leads back to the corner.
    EXPECT_NEAR(found.box[0], 200 * 300 / 72.0, 2);
    EXPECT_NEAR(found.box[1], 120 * 300 / 72.0, 2);
    // The boxes of the glyphs have to be shifted along with the box of the word: 821 + 112 = 933
    // pixels.
    EXPECT_NEAR((*found.glyphs[0].box)[2], 200 * 300 / 72.0 + 100, 2);
    EXPECT_EQ(page.warnings, std::vector<std::string>{OCR_ADDED});
}

// Whole pages are read as they stand first: the engine asks their
// orientation only when that reading is poor.
TEST_F(Analysis, PagesWithoutTextAndForcedPagesAreRecognisedWholeAsTheyStandFirst)
{
    run(IMAGE); // a scan: no text layer
    AnalysisSettings forced;
    // Forcing sends the whole page to the recogniser although it has a text layer, where otherwise
    // only its image regions would go.
    forced.force = true;
    run(std::string(IMAGE) + HOLA, forced);
    ASSERT_EQ(calls, 2);
    for (std::size_t i = 0; i < 2; ++i) {
        // 834 x 417 is the full rendering of the default page, so no crop was made.
        EXPECT_EQ(sizes[i], (std::pair{834, 417}));
        EXPECT_EQ(orientations[i], ocr::Orientation::page_first);
    }
}

TEST(Analyse, TooMuchTextOnAPageIsRefused)
{
    // 50 lines of 2,000 characters and one more, all on the page.
    std::string content = "BT /F1 0.1 Tf 0.15 TL 1 90 Td";
    // The ' operator moves down one line and then shows its text. At 0.15 pt a line, the 51 lines
    // run from y = 89.85 to 82.35, well within the height of 100 pt.
    for (int line = 0; line < 50; ++line) content += " (" + std::string(2000, 'a') + ") '";
    Loaded loaded(test::page_pdf(content + " (a) ' ET"));
    try {
        // 50 x 2,000 + 1 = 100,001 characters, one more than the amount that the message below
        // treats as acceptable.
        native_text(loaded.page, loaded.rendering);
        FAIL() << "100,001 characters were read";
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), "La página contiene demasiado texto para el análisis visual.");
    }
}

// The OCR page cache: <session>/<document key>/<page>.json.
class Cache : public Analysis {
protected:
    fs::path file() const { return dir / "session" / "documento" / "0.json"; }
    // Puts a file in place before a scan, creating its folders, so a test decides what the cache
    // holds.
    void store(const std::string& text) const
    {
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << text;
    }
    // Runs a page with no text layer, so the resulting text comes either from the cache file or
    // from the recogniser.
    PageAnalysis scan(bool force = false)
    {
        AnalysisSettings settings;
        settings.cache_file = file();
        settings.force = force;
        return run(IMAGE, settings);
    }
    std::string stored() const { return test::read_file(file()); }

    // A valid entry whose word is "guardada", while the recogniser answers "nueva" in these tests:
    // the text alone tells which source was used.
    const std::string record = ocr::write_cache_record({ocr_word("guardada", {10, 10, 90, 40})});
};

TEST_F(Cache, AFreshRecognitionIsStoredAndThenReused)
{
    words = {ocr_word("nueva", {10, 10, 90, 40})};
    EXPECT_EQ(scan().text, "nueva");
    EXPECT_EQ(stored(), ocr::write_cache_record(words));
    EXPECT_EQ(scan().text, "nueva");
    // The second scan took its answer from the file, so the recogniser ran just once.
    EXPECT_EQ(calls, 1);
}

TEST_F(Cache, EntriesUpToEightMebibytesAreRead)
{
    std::string padded = record;
    // Spaces after a JSON value are allowed, so the padding brings the file to exactly the limit
    // without changing its meaning.
    padded.resize(MAX_CACHE_ENTRY, ' ');
    store(padded);
    words = {ocr_word("nueva", {10, 10, 90, 40})};
    EXPECT_EQ(scan().text, "guardada");
    EXPECT_EQ(calls, 0);

    // One byte over the limit, the file is not used although its content is still valid. The page
    // is recognised again and the entry is replaced.
    padded.push_back(' ');
    store(padded);
    EXPECT_EQ(scan().text, "nueva");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(stored(), ocr::write_cache_record(words));
}

TEST_F(Cache, UnusableEntriesAreRecognisedAgainAndRewritten)
{
    words = {ocr_word("nueva", {10, 10, 90, 40})};
    // A JSON null, broken JSON and bytes that are not UTF-8 all count as a missing entry, not as
    // an error.
    for (const char* text : {"null", "{no es JSON", "\xff\xfe"}) {
        store(text);
        EXPECT_EQ(scan().text, "nueva") << text;
        EXPECT_EQ(stored(), ocr::write_cache_record(words)) << text;
    }
    store(record);
    // The stored entry is valid, but forcing passes it over. The new result is still written in
    // its place.
    EXPECT_EQ(scan(true).text, "nueva"); // forced
    EXPECT_EQ(stored(), ocr::write_cache_record(words));
    // Three unusable entries and the forced scan make four calls.
    EXPECT_EQ(calls, 4);
}

TEST_F(Cache, AnEmptyResultIsAResult)
{
    // An empty list records that the page was read and nothing was found. It must not be taken for
    // a missing entry, or such a page would be recognised on every scan.
    store("[]");
    const PageAnalysis page = scan();
    EXPECT_EQ(page.warnings, std::vector<std::string>{OCR_EMPTY});
    EXPECT_EQ(calls, 0);
}

TEST_F(Cache, ARecordOfTheWrongShapeFailsTheAnalysis)
{
    // Well-formed JSON whose item lacks most fields of a word. Unlike unreadable content, this is
    // not recognised again: the exception leaves analyse().
    store(R"([{"text": "x"}])");
    EXPECT_THROW(scan(), ocr::InvalidCacheRecord);
}

TEST_F(Cache, NothingIsStoredPastTheSessionLimit)
{
    // Other documents' entries already take all but a few bytes of 64 MiB.
    const fs::path other = dir / "session" / "otro" / "0.json";
    fs::create_directories(other.parent_path());
    // resize_file needs an existing file, so an empty one is created first.
    std::ofstream(other).close();
    words = {ocr_word("nueva", {10, 10, 90, 40})};
    // Leaves one byte less than the new entry needs. The file belongs to another document, so the
    // limit counts the whole session folder. The scan itself still succeeds; only the storing is
    // skipped.
    fs::resize_file(other, MAX_CACHE_TOTAL - ocr::write_cache_record(words).size() + 1);
    scan();
    EXPECT_FALSE(fs::exists(file()));

    // Now the entry fits to the last byte: a total equal to the limit is allowed.
    fs::resize_file(other, MAX_CACHE_TOTAL - ocr::write_cache_record(words).size());
    scan();
    EXPECT_TRUE(fs::exists(file()));
}

} // namespace
} // namespace vorlin::pdf
