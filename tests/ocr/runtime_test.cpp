#include "ocr/runtime.h"

#include "core/errors.h"
#include "ocr/integrity.h"
#include "ocr/layout.h"
#include "support/synthetic_page.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <tuple>

namespace vorlin::ocr {
namespace {

namespace fs = std::filesystem;

TEST(RotateBox, InverseOfTheClockwiseTurn)
{
    const std::pair<double, double> size{100, 50};
    const Box box{10, 20, 30, 40};
    EXPECT_EQ(rotate_box(box, 0, size), box);
    EXPECT_EQ(rotate_box(box, 45, size), box);
    // The size is that of the page before turning. With a height of 50, a quarter turn clockwise
    // gives x' = 50 - y and y' = x. Undone, x runs from 20 to 40 and y from 50 - 30 to 50 - 10.
    EXPECT_EQ(rotate_box(box, 90, size), (Box{20, 20, 40, 40}));
    EXPECT_EQ(rotate_box(box, 180, size), (Box{70, 10, 90, 30}));
    EXPECT_EQ(rotate_box(box, 270, size), (Box{60, 10, 80, 30})); // (W - 40, 10, W - 20, 30)
}

TEST(Orientation, AngleFromTheReport)
{
    EXPECT_EQ(orientation_angle("Page number: 0\nRotate: 90\nOrientation confidence: 12.5\n"), 90);
    EXPECT_EQ(orientation_angle("Rotate: 450\nOrientation confidence: 5\n"), 90);
    EXPECT_EQ(orientation_angle("Rotate: 45\nOrientation confidence: 30\n"), 0);
    EXPECT_EQ(orientation_angle("Rotate: 90\nOrientation confidence: 4.99\n"), 0);
    EXPECT_EQ(orientation_angle("Rotate: 90\n"), 0);
    EXPECT_EQ(orientation_angle("Orientation confidence: 30\n"), 0);
    EXPECT_EQ(orientation_angle("Rotate: 0\nOrientation confidence: 99\n"), 0);
    EXPECT_EQ(orientation_angle(""), 0);
}

// Five word spans, of which two survive. The first has a box per glyph, the second none and spaces
// to trim around its text. The third has no box, the fourth no text, and the fifth has "xbbox",
// which is not the token "bbox", so these three are dropped.
const char* const HOCR = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">
<html xmlns="http://www.w3.org/1999/xhtml"><body><div class='ocr_page' title='bbox 0 0 100 50'>
<span class='ocrx_word' title='bbox 1 2 30 12; x_wconf 91'><span class='ocrx_cinfo' title='x_bboxes 1 2 10 12; x_conf 99'>ñ</span><span class='ocrx_cinfo' title='x_bboxes 11 2 30 12'>o</span></span>
<span class='ocrx_word' title='bbox 40 2 60 12'>  sin cajas  </span>
<span class='ocrx_word' title='x_wconf 80'>sin bbox</span>
<span class='ocrx_word other' title='bbox 70 2 80 12; x_wconf 50'><span class='ocrx_cinfo' title='x_bboxes 70 2 80 12'></span></span>
<span class='ocrx_word' title='xbbox 1 1 1 1'>prefijo</span>
</div></body></html>)";

TEST(Hocr, WordsGlyphsAndConfidences)
{
    const auto words = parse_hocr(HOCR, 0, {100, 50});
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].text, "ño");
    EXPECT_EQ(words[0].confidence, 91);
    EXPECT_EQ(words[0].origin, WordOrigin::Ocr);
    ASSERT_EQ(words[0].glyphs.size(), 2u);
    EXPECT_EQ(words[0].glyphs[1].box, (Box{11, 2, 30, 12}));
    EXPECT_EQ(words[1].text, "sin cajas");
    EXPECT_EQ(words[1].confidence, 0);
    EXPECT_TRUE(words[1].glyphs.empty());

    // The box in the markup belongs to the turned picture, the size to the page before turning;
    // the word keeps the angle and gets its box on the unturned page.
    const auto turned = parse_hocr(HOCR, 90, {100, 50});
    EXPECT_EQ(turned[0].angle, 90);
    EXPECT_EQ(turned[0].box, rotate_box(Box{1, 2, 30, 12}, 90, {100, 50}));
}

TEST(Hocr, WordTitles)
{
    // A word's box is the first "bbox" (a whole token) followed by four
    // unsigned integers, each after one space; its confidence the number
    // after "x_wconf ".
    const struct {
        const char* title;
        std::optional<Box> box;
        double confidence;
    } cases[] = {
        {"bbox 1 2 3 4; x_wconf 88", Box{1, 2, 3, 4}, 88},
        {"x_wconf 7; bbox 10 20 30 40", Box{10, 20, 30, 40}, 7},
        {"bbox 1 2 3; bbox 4 5 6 7", Box{4, 5, 6, 7}, 0},
        {"xbbox 1 2 3 4; bbox 5 6 7 8", Box{5, 6, 7, 8}, 0},
        {"bbox  1 2 3 4", std::nullopt, 0},
        {"bbox 1 2 -3 4", std::nullopt, 0},
        {"bbox 1 2 3 4x", Box{1, 2, 3, 4}, 0},
        {"bbox 00012 3 4 5; x_wconf", Box{12, 3, 4, 5}, 0},
        {"bbox 1 2 3 4; x_wconf -1; x_wconf 90", Box{1, 2, 3, 4}, 90},
        {"", std::nullopt, 0},
    };
    // A match that fails does not end the search: after the negative x_wconf the next one gives
    // 90, and after a bbox with three numbers the next bbox is taken. Digits are read up to the
    // first other character, so "4x" gives 4.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto words = parse_hocr(std::string("<html><body><span class='ocrx_word' title='") + c.title +
                                          "'>w</span></body></html>",
                                      0, {100, 50});
        ASSERT_EQ(words.size(), c.box ? 1u : 0u);
        if (!c.box) continue;
        EXPECT_EQ(words[0].box, *c.box);
        EXPECT_EQ(words[0].confidence, c.confidence);
    }
}

// A runtime folder whose "engine" is a shell script, with a valid manifest.
class FakeEngine : public testing::Test {
protected:
    // Sets up the engine, its language files and their manifest. The digests are taken after the
    // files are written, so they match what is on disk, and a test may call this again to swap the
    // script.
    void install(const std::string& script)
    {
        dir.write("bin/tesseract", "#!/bin/sh\n" + script);
        fs::permissions(dir / "bin/tesseract", fs::perms::owner_all);
        for (const char* language : {"spa", "eng", "osd"})
            dir.write(std::string("tessdata/") + language + ".traineddata", language);
        nlohmann::ordered_json files;
        for (const char* name : {"bin/tesseract", "tessdata/spa.traineddata", "tessdata/eng.traineddata",
                                 "tessdata/osd.traineddata"})
            files[name] = sha256_file(dir / name);
        dir.write("manifest.json", nlohmann::ordered_json{{"files", files}}.dump());
    }

    // Gives the message of a failed reading, or an empty string when the page is read. Another
    // type of exception passes through and fails the test.
    std::string failure(Engine& engine)
    {
        try {
            recognize(engine, RgbImage(100, 50), scratch.path());
            return "";
        } catch (const ConversionError& error) {
            return error.what();
        }
    }

    vorlin::test::TempDir dir;
    // Apart from the runtime folder, so that a test can check that a reading leaves nothing behind
    // here.
    vorlin::test::TempDir scratch;
};

// The script sees the output base as $2: "stdout" for the orientation pass.
const std::string HOCR_WORD = "<html><body><span class='ocrx_word' title='bbox 10 20 30 40; x_wconf 77'>hola</span></body></html>";

TEST_F(FakeEngine, OrientationTurnsThePageAndTheBoxesComeBack)
{
    // The orientation pass answers 270. The recognition exits with 3 unless the engine was started
    // with OMP_THREAD_LIMIT=1, so a missing variable shows as a failed reading.
    install("if [ \"$2\" = stdout ]; then printf 'Rotate: 270\\nOrientation confidence: 12.5\\n'; exit 0; fi\n"
            "[ \"$OMP_THREAD_LIMIT\" = 1 ] || exit 3\n"
            "printf \"%s\" \"" + HOCR_WORD + "\" > \"$2.hocr\"\n");
    Engine engine(dir.path());
    const auto words = recognize(engine, RgbImage(100, 50), scratch.path());
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].angle, 270);
    EXPECT_EQ(words[0].box, (Box{60, 10, 80, 30}));
    EXPECT_EQ(words[0].confidence, 77);
    // The page image and the engine's result are gone once the page is read.
    EXPECT_TRUE(fs::is_empty(scratch.path()));
}

// The confidence tells which of two readings was kept, as text and markup box are the same in
// both.
std::string hocr_word(int confidence)
{
    return "<html><body><span class='ocrx_word' title='bbox 10 20 30 40; x_wconf " + std::to_string(confidence) +
           "'>hola</span></body></html>";
}

TEST_F(FakeEngine, RegionsAreAskedTheirOrientationOnlyWhenTheyReadPoorly)
{
    // A region cut from a page whose text tells its orientation is read as it
    // stands; only a poor reading (a picture pasted in turned) asks the
    // orientation pass, and the turned reading is kept when it reads better.
    // The script marks the orientation pass and counts the recognitions.
    const std::string EMPTY = "<html><body></body></html>";
    const std::string TURN_180 = "Rotate: 180\\nOrientation confidence: 12.5\\n";
    const std::string TURN_0 = "Rotate: 0\\nOrientation confidence: 12.5\\n";
    struct Case {
        const char* name;
        std::string upright, report, turned;
        bool asked;
        int recognitions;
        int angle;
        double confidence;
        Orientation orientation = Orientation::assumed_upright;
    };
    // At 30 a reading is poor, at 77 it is good. In "turning reads no better" the turned reading
    // has 40 against 30 and the upright one still stays: a higher figure alone does not win. An
    // empty region is left alone, while an empty whole page is asked its orientation. An angle of
    // -1 stands for a reading without words.
    const std::vector<Case> cases = {
        {"reads well", hocr_word(77), TURN_180, hocr_word(90), false, 1, 0, 77},
        {"nothing to read", EMPTY, TURN_180, hocr_word(90), false, 1, -1, 0},
        {"turned picture", hocr_word(30), TURN_180, hocr_word(77), true, 2, 180, 77},
        {"poor but upright", hocr_word(30), TURN_0, hocr_word(77), true, 1, 0, 30},
        {"turning reads no better", hocr_word(30), TURN_180, hocr_word(40), true, 2, 0, 30},
        // A whole page: read as it stands first too, and asked its
        // orientation when it reads poorly or gives nothing at all.
        {"a page that reads well", hocr_word(77), TURN_180, hocr_word(90), false, 1, 0, 77, Orientation::page_first},
        {"a page upside down gives nothing", EMPTY, TURN_180, hocr_word(90), true, 2, 180, 90, Orientation::page_first},
        {"a page turned reads poorly", hocr_word(30), TURN_180, hocr_word(77), true, 2, 180, 77, Orientation::page_first},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder per case: an "asked" mark left by the case before would make the script
        // give the turned reading at once.
        const vorlin::test::TempDir work;
        // The marks go next to the page image, whose path is $1. The script does not look at the
        // picture: it goes by the mark to choose between the upright and the turned answer.
        install("marks=\"$(dirname \"$1\")\"\n"
                "if [ \"$2\" = stdout ]; then touch \"$marks/asked\"; printf '" + c.report + "'; exit 0; fi\n"
                "echo run >> \"$marks/runs\"\n"
                "if [ -e \"$marks/asked\" ]; then printf \"%s\" \"" + c.turned + "\" > \"$2.hocr\"; "
                "else printf \"%s\" \"" + c.upright + "\" > \"$2.hocr\"; fi\n");
        Engine engine(dir.path());
        const auto words = recognize(engine, RgbImage(100, 50), work.path(), c.orientation);
        EXPECT_EQ(fs::exists(work / "asked"), c.asked);
        const std::string runs = vorlin::test::read_file(work / "runs");
        EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), c.recognitions);
        if (c.angle < 0) {
            EXPECT_TRUE(words.empty());
            continue;
        }
        ASSERT_EQ(words.size(), 1u);
        EXPECT_EQ(words[0].angle, c.angle);
        EXPECT_EQ(words[0].confidence, c.confidence);
        EXPECT_EQ(words[0].box, rotate_box(Box{10, 20, 30, 40}, c.angle, {100, 50}));
    }

    // A whole page always goes through the orientation pass.
    install("if [ \"$2\" = stdout ]; then touch \"$(dirname \"$1\")/asked\"; exit 0; fi\n"
            "printf \"%s\" \"" + HOCR_WORD + "\" > \"$2.hocr\"\n");
    Engine engine(dir.path());
    recognize(engine, RgbImage(100, 50), scratch.path());
    EXPECT_TRUE(fs::exists(scratch / "asked"));
}

// A word of `text` in hOCR, its box and its letters' boxes, evenly spread
// along it, running right when `across`, else down.
std::string hocr_of(const std::string& text, Box box, int confidence, bool across = true)
{
    std::string word = "<span class='ocrx_word' title='bbox " + std::to_string(int(box[0])) + " " +
                       std::to_string(int(box[1])) + " " + std::to_string(int(box[2])) + " " +
                       std::to_string(int(box[3])) + "; x_wconf " + std::to_string(confidence) + "'>";
    const double step = ((across ? box[2] - box[0] : box[3] - box[1])) / double(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const double from = (across ? box[0] : box[1]) + step * double(i);
        const Box glyph = across ? Box{from, box[1], from + step, box[3]} : Box{box[0], from, box[2], from + step};
        word += "<span class='ocrx_cinfo' title='x_bboxes " + std::to_string(int(glyph[0])) + " " +
                std::to_string(int(glyph[1])) + " " + std::to_string(int(glyph[2])) + " " +
                std::to_string(int(glyph[3])) + "'>" + text[i] + "</span>";
    }
    return word + "</span>";
}

TEST(ReadingQuality, ConfidenceAndSidewaysWords)
{
    // Boxes as the engine gives them, in the image it read (the page turned
    // by the words' angle), then mapped back to the page as it stands.
    const std::pair<double, double> size{100, 200};
    const auto read = [&](const std::string& words, int angle) {
        return parse_hocr("<html><body>" + words + "</body></html>", angle, size);
    };
    const std::string wide = hocr_of("hola", {10, 10, 60, 30}, 90), tall = hocr_of("hola", {10, 10, 30, 90}, 90, false);
    const struct {
        const char* name;
        std::vector<Word> words;
        bool well;
        std::size_t sideways;
        int turn;
    } cases[] = {
        {"upright", read(wide + wide, 0), true, 0, 0},
        {"turned and set upright", read(wide + wide, 90), true, 0, 0},
        {"mostly unsure", read(wide + hocr_of("hola", {10, 40, 60, 60}, 69) + hocr_of("hola", {10, 70, 60, 90}, 20), 0),
         false, 0, 0},
        {"half unsure", read(wide + hocr_of("hola", {10, 40, 60, 60}, 69), 0), true, 0, 0},
        {"lines running down", read(tall + tall + wide, 0), false, 2, 270},
        {"half sideways", read(tall + wide, 0), true, 1, 270},
        {"short words do not count", read(hocr_of("de", {10, 10, 30, 60}, 90, false) + wide, 0), true, 0, 0},
        {"nothing", {}, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadingQuality quality = quality_of(c.words);
        EXPECT_EQ(reads_well(quality), c.well);
        EXPECT_EQ(quality.sideways, c.sideways);
        EXPECT_EQ(quality.turn, c.turn);
    }
    // Letters running up the page: a turn by 90 sets them upright; the turn
    // is told in the page as it stands, whatever the words' angle.
    const std::vector<Word> up = read(tall, 180);
    EXPECT_EQ(quality_of(up).turn, 90);
    // Words of the text layer are no reading's.
    std::vector<Word> native = read(wide, 0);
    native[0].origin = WordOrigin::Pdf;
    EXPECT_EQ(quality_of(native).words, 0u);
}

TEST_F(FakeEngine, APoorPageTheOrientationPassIsUnsureOfIsReadTurned)
{
    // The orientation pass says nothing sure; the n-th recognition answers
    // the n-th reading given. Turned pages are tried in order: the way the
    // sideways words run, then the opposite way; a page read poorly across
    // its lines, upside down. The first that reads well is kept.
    const std::string TALL = hocr_of("hola", {10, 10, 30, 90}, 90, false) + hocr_of("casa", {40, 10, 60, 90}, 90, false);
    const std::string WELL = hocr_of("hola", {10, 10, 60, 30}, 90);
    const std::string POOR = hocr_of("hola", {10, 10, 60, 30}, 30) + hocr_of("casa", {10, 40, 60, 60}, 20);
    const std::string NONE;
    struct Case {
        const char* name;
        std::vector<std::string> readings;
        int recognitions;
        int angle; // of the words kept
        double confidence;
        Orientation orientation = Orientation::page_first;
    };
    const std::vector<Case> cases = {
        {"upright reads well", {WELL}, 1, 0, 90},
        {"upside down", {POOR, WELL}, 2, 180, 90},
        {"lines running down", {TALL, WELL}, 2, 270, 90},
        {"lines running down, read the wrong way", {TALL, POOR, WELL}, 3, 90, 90},
        {"nothing reads well: the most confident", {POOR, hocr_of("hola", {10, 10, 60, 30}, 75) + POOR}, 2, 180, 75},
        {"nothing reads better", {POOR, POOR}, 2, 0, 30},
        {"no words at all", {NONE}, 1, -1, 0},
        {"a region is not turned blindly", {POOR, WELL}, 1, 0, 30, Orientation::assumed_upright},
        {"a page asked its orientation first", {POOR, WELL}, 2, 180, 90, Orientation::detect},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vorlin::test::TempDir work;
        std::string script = "marks=\"" + work.path().string() + "\"\n"
                             "if [ \"$2\" = stdout ]; then printf 'Rotate: 180\\nOrientation confidence: 1\\n'; exit 0; fi\n"
                             "echo run >> \"$marks/runs\"\nn=$(wc -l < \"$marks/runs\")\n";
        for (std::size_t i = 0; i < c.readings.size(); ++i)
            script += "[ $n = " + std::to_string(i + 1) + " ] && printf \"%s\" \"<html><body>" + c.readings[i] +
                      "</body></html>\" > \"$2.hocr\"\n";
        script += "exit 0\n";
        install(script);
        Engine engine(dir.path());
        const auto words = recognize(engine, RgbImage(100, 50), scratch.path(), c.orientation);
        const std::string runs = vorlin::test::read_file(work / "runs");
        EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), c.recognitions);
        if (c.angle < 0) {
            EXPECT_TRUE(words.empty());
            continue;
        }
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(words[0].angle, c.angle);
        EXPECT_EQ(words[0].confidence, c.confidence);
    }
}

TEST_F(FakeEngine, Failures)
{
    struct Case {
        const char* name;
        std::string script;
        std::string message;
    };
    // Scripts that start with a test for stdout let the orientation pass end well, so that the
    // failure comes from the recognition. The oversized result is 16777217 bytes, 16 MiB and one
    // more. A slow orientation pass is given up and the page is read without its answer, hence the
    // empty message.
    const Case cases[] = {
        {"non-zero exit", "[ \"$2\" = stdout ] && exit 0\nexit 1\n", "El motor OCR no pudo reconocer la página."},
        {"no result file", "exit 0\n", "El motor OCR no pudo reconocer la página."},
        {"recognition over its limit", "[ \"$2\" = stdout ] && exit 0\nsleep 5\n",
         "El OCR agotó el tiempo de esta página. Divide el documento o mejora el escaneo."},
        {"oversized result", "[ \"$2\" = stdout ] && exit 0\nhead -c 16777217 /dev/zero > \"$2.hocr\"\n",
         "El resultado OCR de la página es demasiado grande."},
        {"slow orientation does not fail the page",
         "if [ \"$2\" = stdout ]; then sleep 5; fi\nprintf \"%s\" \"" + HOCR_WORD + "\" > \"$2.hocr\"\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        install(c.script);
        Engine engine(dir.path());
        // Both limits are far below the five seconds the slow scripts sleep, yet have to leave the
        // quick ones time to start and write their result.
        engine.orientation_limit = std::chrono::milliseconds(300);
        engine.recognition_limit = std::chrono::milliseconds(600);
        EXPECT_EQ(failure(engine), c.message);
    }
}

TEST_F(FakeEngine, RuntimeChecksAndTheRememberedEngine)
{
    Engine missing(dir.path());
    EXPECT_EQ(failure(missing), "Falta el motor OCR incluido. Reinstala Vorlin Reader con el instalador completo.");

    install("exit 0\n");
    fs::remove(dir / "manifest.json");
    Engine unprepared(dir.path());
    EXPECT_EQ(failure(unprepared), "El paquete OCR no está preparado. Usa el instalador completo de Vorlin Reader.");
    // A failure is not remembered.
    install("exit 0\n");
    EXPECT_NO_THROW(unprepared.locate());

    // The file no longer matches its digest in the manifest. A new Engine is needed to notice it,
    // since the earlier one has already remembered its success.
    dir.write("tessdata/osd.traineddata", "cambiado");
    Engine modified(dir.path());
    EXPECT_EQ(failure(modified), "El OCR incluido está incompleto o modificado. Reinstala Vorlin Reader.");

    // A success is remembered without looking at the disk again.
    fs::remove_all(dir / "tessdata");
    EXPECT_NO_THROW(unprepared.locate());
}

// Declared ahead because a test above its definition uses it. The default count comes with the
// definition, so calls before that must pass a number.
RgbImage synthetic_page(int lines);

// A letter page at 300 dpi with 44 lines of text: large enough to share.
RgbImage letter_page()
{
    const std::string text = "Cada palabra conserva su sentido y su forma en la pagina. Los documentos viajan. ";
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < 44; ++i) lines.push_back((text + text).substr(i % 9 * 3, 56));
    return test::draw_text_page({2550, 3300, 48, 200, 200, 70, lines});
}

// An engine that logs each pass to `log` ("osd", or "start"/"end" and the
// folder it reads in) and reads two words in each part of a page, a1 and b1
// in the first, a2 and b2 in the second. With `meet`, each part waits (up
// to 3 s) for the other to start.
std::string column_engine(const fs::path& log, bool meet)
{
    const std::string L = "\"" + log.string() + "\"";
    // The page image lies in a folder named after its part, which is how the script knows what it
    // reads. It saves $1 and $2 first, because "set --" replaces them with bytes 20 to 23 of the
    // PNG, its height, most significant byte first. The first part's blocks run down to 20 rows
    // from its bottom and the second's begin at row 20, so both come close to the cut. For a page
    // read whole the folder has another name and the answer is that of the first part.
    return "if [ \"$2\" = stdout ]; then echo osd >> " + L + "; printf 'Rotate: 0\\nOrientation confidence: 12\\n'; exit 0; fi\n"
           "png=\"$1\"; out=\"$2\"; part=$(basename \"$(dirname \"$png\")\")\n"
           "echo \"start $part\" >> " + L + "\n" +
           (meet ? "touch \"$(dirname \"$(dirname \"$png\")\")/$part.started\"\n"
                   "other=parte-1; [ \"$part\" = parte-1 ] && other=parte-2\n"
                   "i=0; while [ $i -lt 30 ] && [ ! -e \"$(dirname \"$(dirname \"$png\")\")/$other.started\" ]; do sleep 0.1; i=$((i+1)); done\n"
                 : "") +
           "set -- $(od -An -tu1 -j20 -N4 \"$png\"); h=$(( ($1 << 24) + ($2 << 16) + ($3 << 8) + $4 ))\n"
           "if [ \"$part\" = parte-2 ]; then a=a2; b=b2; top=20; bottom=800; else a=a1; b=b1; top=100; bottom=$((h - 20)); fi\n"
           "printf \"<html><body><div class='ocr_carea' title='bbox 0 $top 1200 $bottom'>"
           "<span class='ocrx_word' title='bbox 10 $((top + 10)) 100 $((top + 50)); x_wconf 90'>$a</span></div>"
           "<div class='ocr_carea' title='bbox 1300 $top 2500 $bottom'>"
           "<span class='ocrx_word' title='bbox 1310 $((top + 10)) 1400 $((top + 50)); x_wconf 90'>$b</span></div>"
           "</body></html>\" > \"$out.hocr\"\n"
           "echo \"end $part\" >> " + L + "\n";
}

TEST_F(FakeEngine, ALargePageSharedByTwoEnginesComesBackInOrder)
{
    const RgbImage page = letter_page();
    const std::optional<Cut> cut = find_cut(page);
    ASSERT_TRUE(cut && cut->across);
    for (const int engines : {2, 1}) {
        SCOPED_TRACE(engines);
        const vorlin::test::TempDir logs;
        // With one engine the second part cannot start before the first ends, so waiting for it
        // would just cost three seconds.
        install(column_engine(logs / "log", engines == 2));
        Engine engine(dir.path());
        engine.set_engines(engines);
        const auto words = recognize(engine, page, scratch.path(), Orientation::page_first, 2);
        std::string order;
        for (const Word& word : words) order += word.text + " ";
        EXPECT_EQ(order, "a1 b1 a2 b2 ");
        ASSERT_EQ(words.size(), 4u);
        EXPECT_EQ(words[1].box, (Box{1310, 110, 1400, 150}));
        EXPECT_EQ(words[2].box, (Box{10, 30.0 + cut->at, 100, 70.0 + cut->at})); // moved below the cut
        // Two engines read at once; one engine reads the parts in turn. The
        // page read well: no orientation pass.
        const std::string log = vorlin::test::read_file(logs / "log");
        EXPECT_EQ(log.find("osd"), std::string::npos);
        if (engines == 2) {
            // The second start comes before the first end, so the two readings overlapped.
            EXPECT_LT(log.find("start", log.find("start") + 1), log.find("end")) << log;
        } else {
            EXPECT_TRUE(log == "start parte-1\nend parte-1\nstart parte-2\nend parte-2\n" ||
                        log == "start parte-2\nend parte-2\nstart parte-1\nend parte-1\n")
                << log;
        }
        // The parts' folders and files are gone.
        std::error_code ec;
        // The .started marks are the script's own, left above the parts' folders; they are removed
        // below before the folder serves the next round.
        for (const auto& entry : fs::directory_iterator(scratch.path(), ec))
            EXPECT_EQ(entry.path().extension(), ".started") << entry.path();
        for (const auto& entry : fs::directory_iterator(scratch.path(), ec)) fs::remove(entry.path(), ec);
    }

    // Asked for one part, or too small to share, a page is read whole.
    for (const auto& [image, parts] : {std::pair{page, 1}, std::pair{synthetic_page(8), 2}}) {
        const vorlin::test::TempDir logs;
        install(column_engine(logs / "log", false));
        Engine engine(dir.path());
        recognize(engine, image, scratch.path(), Orientation::page_first, parts);
        // The image sits directly in the scratch folder, so that folder's name stands where a
        // part's name would. One start and one end mean a single reading.
        EXPECT_EQ(vorlin::test::read_file(logs / "log"), "start " + scratch.path().filename().string() + "\nend " +
                                                             scratch.path().filename().string() + "\n");
    }
}

TEST_F(FakeEngine, APageWhoseLinesRunDownOrHangUpsideDownIsAskedItsOrientationFirst)
{
    // The first pass logged tells what was decided from the ink: "start" for a page read at once,
    // "osd" for one whose orientation is asked first.
    for (const auto& [angle, log] : {std::pair{0, "start"}, std::pair{90, "osd"}, std::pair{180, "osd"}, std::pair{270, "osd"}}) {
        SCOPED_TRACE(angle);
        const vorlin::test::TempDir logs;
        install(column_engine(logs / "log", false));
        Engine engine(dir.path());
        const RgbImage page = angle ? turned_clockwise(letter_page(), angle) : letter_page();
        recognize(engine, page, scratch.path(), Orientation::page_first);
        EXPECT_EQ(vorlin::test::read_file(logs / "log").substr(0, std::string(log).size()), log);
    }
}

TEST_F(FakeEngine, APoorTurnedReadingIsWeighedAgainstThePageAsItStands)
{
    // The ink shows the page turned and the orientation pass agrees; the
    // first reading is the turned one, the second the page as it stands.
    const RgbImage page = turned_clockwise(letter_page(), 90);
    // Turned, then upright confidence. At 90 the first reading is enough. At 30 the page is read
    // again as it stands and 77 wins. With 40 and 20 both are poor, and the turned one stays with
    // its angle of 270.
    for (const auto& [turned, upright, recognitions, angle, confidence] :
         {std::tuple{90, 77, 1, 270, 90}, std::tuple{30, 77, 2, 0, 77}, std::tuple{40, 20, 2, 270, 40}}) {
        SCOPED_TRACE(turned);
        const vorlin::test::TempDir work;
        // The first run finds no "runs" file and answers as the turned reading; it then adds its
        // line, so a second run answers as the upright one.
        install("marks=\"" + work.path().string() + "\"\n"
                "if [ \"$2\" = stdout ]; then printf 'Rotate: 270\\nOrientation confidence: 12.5\\n'; exit 0; fi\n"
                "if [ -e \"$marks/runs\" ]; then c=" + std::to_string(upright) + "; else c=" + std::to_string(turned) + "; fi\n"
                "echo run >> \"$marks/runs\"\n"
                "printf \"<html><body><span class='ocrx_word' title='bbox 10 20 30 40; x_wconf $c'>hola</span></body></html>\" > \"$2.hocr\"\n");
        Engine engine(dir.path());
        const auto words = recognize(engine, page, scratch.path(), Orientation::page_first);
        const std::string runs = vorlin::test::read_file(work / "runs");
        EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), recognitions);
        ASSERT_EQ(words.size(), 1u);
        EXPECT_EQ(words[0].angle, angle);
        EXPECT_EQ(words[0].confidence, confidence);
    }
}

// The two-line Spanish page of the self-check, drawn at 48 px, with further
// lines below when `lines` asks for them: orientation detection needs more
// text than two lines to be confident.
RgbImage synthetic_page(int lines = 2)
{
    test::TextPage page{1500, lines <= 2 ? 450 : 190 + lines * 120, 48, 60, 70 + 45, 120,
                        {"La información protege nuestros documentos.", "El niño toma café mientras estudia inglés."}};
    for (int line = 2; line < lines; ++line)
        page.lines.emplace_back(line % 2 ? "Cada palabra conserva su sentido y su forma."
                                         : "Los documentos viajan seguros por la red.");
    return test::draw_text_page(page);
}

std::string lower(std::string text)
{
    // std::tolower is undefined for negative values other than EOF, and bytes of accented letters
    // are negative when char is signed. In the default "C" locale those bytes stay as they are.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

TEST(RealEngine, SyntheticPageInEveryOrientationAndABlankPage)
{
    Engine engine(VORLIN_OCR_RUNTIME);
    vorlin::test::TempDir scratch;
    EXPECT_FALSE(recognize(engine, synthetic_page(), scratch.path()).empty()); // the self-check's own page
    const RgbImage page = synthetic_page(8);
    std::optional<Box> upright;
    // Zero comes first because its box is the reference for the other angles.
    for (const int angle : {0, 90, 180, 270}) {
        SCOPED_TRACE(angle);
        // The page turned counter-clockwise: the engine must turn it back.
        const RgbImage shown = angle == 0 ? page : turned_clockwise(page, 360 - angle);
        const auto words = recognize(engine, shown, scratch.path());
        const auto found = std::find_if(words.begin(), words.end(),
                                        [](const Word& w) { return lower(w.text).find("información") != std::string::npos; });
        std::string seen;
        for (const Word& w : words) seen += w.text + " ";
        ASSERT_NE(found, words.end()) << seen;
        EXPECT_EQ(found->angle, angle);
        // The shown page was turned clockwise by 360 - angle, so the same turn is undone here. For
        // 90 that is 270; the modulo gives 0 instead of 360 for the upright page.
        const Box box = rotate_box(found->box, (360 - angle) % 360, {double(page.width), double(page.height)});
        if (!upright) upright = found->box;
        // Mapped back onto the unturned page, the box lies where the upright one does.
        for (int i = 0; i < 4 && angle != 0; ++i) EXPECT_NEAR(box[i], (*upright)[i], 6.0) << i;
    }
    EXPECT_TRUE(recognize(engine, RgbImage(800, 600), scratch.path()).empty());
}

// The lines of a letter, taken in turn: a page of a few of them (drawn at
// the top of an A4 page at 300 dpi, the rest blank) is a sparse scan.
const char* const LETTER[] = {
    "Estimada señora García: le escribimos para avisar",
    "que el sábado cerraremos la oficina por obras.",
    "Puede recoger el impreso de inscripción el lunes,",
    "junto con la factura del último trimestre del año.",
    "Si necesita ayuda, llame a la recepción del centro",
    "o escriba un mensaje a nuestra dirección habitual.",
    "Gracias por su paciencia y por confiar en nosotros.",
    "Un cordial saludo del equipo de atención vecinal.",
};

std::vector<std::string> letter_lines(int count)
{
    std::vector<std::string> lines;
    for (int line = 0; line < count; ++line) lines.emplace_back(LETTER[line % std::size(LETTER)]);
    return lines;
}

// The words of `text` lower-cased, without the punctuation around them.
std::vector<std::string> plain_words(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    const auto flush = [&] {
        while (!word.empty() && std::ispunct(static_cast<unsigned char>(word.back()))) word.pop_back();
        while (!word.empty() && std::ispunct(static_cast<unsigned char>(word.front()))) word.erase(0, 1);
        if (!word.empty()) words.push_back(lower(word));
        word.clear();
    };
    for (const char c : text) {
        if (c == ' ') flush();
        else word += c;
    }
    flush();
    return words;
}

// The share of the drawn words found among those read.
double recall(const std::vector<std::string>& lines, const std::vector<Word>& read)
{
    std::vector<std::string> found;
    for (const Word& word : read)
        for (std::string& part : plain_words(word.text)) found.push_back(std::move(part));
    std::size_t drawn = 0, matched = 0;
    for (const std::string& line : lines)
        for (const std::string& word : plain_words(line)) {
            ++drawn;
            const auto at = std::find(found.begin(), found.end(), word);
            if (at == found.end()) continue;
            ++matched;
            found.erase(at);
        }
    return drawn ? double(matched) / double(drawn) : 0;
}

TEST(RealEngine, PagesOfFewLinesReadTurnedAsWellAsUpright)
{
    // A page of a few lines gives the ink signs and the orientation pass
    // too little to go on: the reading itself tells a page read turned.
    // Upright pages cost one recognition, and a full one no orientation pass.
    Engine engine(VORLIN_OCR_RUNTIME);
    vorlin::test::TempDir scratch;
    const struct {
        int lines;
        std::vector<int> angles;
    } cases[] = {{1, {0, 90, 180, 270}}, {2, {0, 90, 180, 270}}, {4, {0, 90, 180, 270}}, {12, {0, 270}}, {40, {0, 90}}};
    for (const auto& [count, angles] : cases) {
        const std::vector<std::string> lines = letter_lines(count);
        const RgbImage page = test::draw_text_page({2480, 3508, 48, 180, 260, 80, lines});
        double upright = 0;
        for (const int angle : angles) {
            SCOPED_TRACE(std::to_string(count) + " lines turned by " + std::to_string(angle));
            const PassCounts before = pass_counts();
            const auto words =
                recognize(engine, angle ? turned_clockwise(page, angle) : page, scratch.path(), Orientation::page_first);
            const PassCounts after = pass_counts();
            std::string seen;
            for (const Word& word : words) seen += word.text + " ";
            const double found = recall(lines, words);
            if (angle == 0) {
                upright = found;
                EXPECT_GE(found, 0.9) << seen;
                EXPECT_EQ(after.recognition - before.recognition, 1);
                if (count >= 12) {
                    EXPECT_EQ(after.orientation - before.orientation, 0);
                }
            } else {
                EXPECT_GE(found, upright - 0.05) << seen;
            }
        }
    }
}

} // namespace
} // namespace vorlin::ocr
