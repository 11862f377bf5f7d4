// Real scans of the shared corpus through the private OCR engine; skipped
// when the corpus is absent.

#include "ocr/runtime.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace vorlin::ocr {
namespace {

namespace fs = std::filesystem;

std::set<std::string> words_of(const std::string& text)
{
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        if (word.size() > 3) out.insert(word);
    return out;
}

// Whether asked its orientation first or read as it stands first (as whole
// pages are), an upside-down scan is turned and read.
TEST(CorpusScans, AnUpsideDownScanIsTurnedAndRead)
{
    const fs::path corpus = test::corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "shared corpus not present";
    for (const Orientation orientation : {Orientation::detect, Orientation::page_first}) {
        SCOPED_TRACE(orientation == Orientation::detect ? "detect" : "as it stands first");
        Engine engine(VORLIN_OCR_RUNTIME);
        test::TempDir scratch;
        const RgbImage image = read_png(corpus / "scans/tesseract-phototest-rotated-180.png");
        const auto words = recognize(engine, image, scratch.path(), orientation);
        ASSERT_FALSE(words.empty());
        std::string text;
        for (const Word& word : words) {
            EXPECT_EQ(word.angle, 180);
            EXPECT_GE(word.box[0], 0);
            EXPECT_LE(word.box[2], image.width);
            EXPECT_LE(word.box[3], image.height);
            text += word.text + " ";
        }
        const auto expected = words_of(test::read_file(corpus / "scans/tesseract-phototest.txt"));
        const auto found = words_of(text);
        std::size_t matched = 0;
        for (const std::string& word : expected) matched += found.contains(word);
        EXPECT_GE(matched * 10, expected.size() * 8) << text; // at least 80 % of the longer words
    }
}

} // namespace
} // namespace vorlin::ocr
