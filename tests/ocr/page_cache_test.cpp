/*
 * Checks how recognized words are stored on disk as JSON and found again. The record tests turn
 * words into text and back in memory; the entry tests put that text in files under temporary
 * folders, named by document digest, page and resolution. A session holds the folders of its
 * documents and removes them when its owner object is destroyed.
 */
#include "ocr/page_cache.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace vorlin::ocr {
namespace {

namespace fs = std::filesystem;

TEST(CacheRecord, WrittenFormExactly)
{
    // The glyph with no box and the one with no color show that a missing value is written as
    // null, not left out. Box numbers keep a fraction even when whole (10 becomes 10.0), while
    // color and angle stay integers.
    const Word word{"año", {{"a", Box{10, 20, 30.5, 40}, std::nullopt, false}, {"ñ", std::nullopt, Color{1, 2, 3}, true}},
                    Box{10, 20, 120, 40.25}, WordOrigin::Ocr, 96.5, 90};
    EXPECT_EQ(write_cache_record({word}),
              "[{\"text\": \"a\\u00f1o\", \"glyphs\": [{\"text\": \"a\", \"box\": [10.0, 20.0, 30.5, 40.0], \"color\": "
              "null, \"bold\": false}, {\"text\": \"\\u00f1\", \"box\": null, \"color\": [1, 2, 3], \"bold\": true}], "
              "\"box\": [10.0, 20.0, 120.0, 40.25], \"origin\": \"ocr\", \"confidence\": 96.5, \"angle\": 90}]");
    // A confidence of zero is written as a bare 0, unlike a box side; the comma in the searched
    // text rules out 0.0.
    Word missing = word;
    missing.confidence = 0;
    missing.glyphs.clear();
    EXPECT_NE(write_cache_record({missing}).find("\"confidence\": 0, "), std::string::npos);
    EXPECT_EQ(write_cache_record({}), "[]");

    // Large and small values stay positional, with a fractional part.
    Word far = word;
    far.glyphs.clear();
    far.box = Box{100000, 0.0001, 1234567.5, 0};
    EXPECT_NE(write_cache_record({far}).find("\"box\": [100000.0, 0.0001, 1234567.5, 0.0]"), std::string::npos);
}

TEST(CacheRecord, RoundTripsEveryWord)
{
    // 0.30000000000000004 is the double next above 0.3: a writer that keeps fewer digits would
    // read back another value and break the equality.
    const std::vector<Word> words = {
        {"𝐀b", {{"𝐀", Box{0.1, 0.2, 0.30000000000000004, 1e-3}}, {"b", Box{1, 2, 3, 4}}}, Box{0, 0, 5, 5}, WordOrigin::Ocr, 0, 180},
        {"\"comillas\" \\ y\ttab", {}, Box{1, 2, 3, 4}, WordOrigin::Pdf, 100, 0},
    };
    const std::string text = write_cache_record(words);
    EXPECT_NE(text.find("\\ud835\\udc00"), std::string::npos); // a surrogate pair
    // Plain char may be signed, where a UTF-8 byte such as 0xF0 is negative and would pass the
    // test without the cast.
    for (char c : text) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    EXPECT_EQ(read_cache_record(text), words);
}

TEST(CacheRecord, ReadForm)
{
    EXPECT_EQ(read_cache_record("null"), std::nullopt);
    EXPECT_EQ(read_cache_record("[]"), std::vector<Word>{});
    // Angle, color and bold may be missing and get 0, none and false; an unknown key on a word is
    // passed over.
    const auto words = read_cache_record(
        R"([{"text": "a", "glyphs": [{"text": "a", "box": [1, 2, 3, 4]}], "box": [1, 2, 3, 4], "origin": "ocr",
            "confidence": 50, "extra": 1}])");
    ASSERT_TRUE(words);
    EXPECT_EQ((*words)[0].angle, 0);
    EXPECT_FALSE((*words)[0].glyphs[0].color);
    EXPECT_FALSE((*words)[0].glyphs[0].bold);

    // One rule is broken per record: the top level is a list, its items are objects, a word needs
    // its text and a box of four numbers. A glyph may have a null box, so there the unknown key
    // "size" is what is refused.
    for (const char* bad : {
             "{}", "[1]", "not json",
             R"([{"glyphs": [], "box": [1,2,3,4], "origin": "ocr", "confidence": 1}])",
             R"([{"text": "a", "glyphs": [{"text": "a", "box": null, "size": 3}], "box": [1,2,3,4], "origin": "ocr", "confidence": 1}])",
             R"([{"text": "a", "glyphs": [], "box": null, "origin": "ocr", "confidence": 1}])",
             R"([{"text": "a", "glyphs": [], "box": [1,2,3], "origin": "ocr", "confidence": 1}])",
         }) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(read_cache_record(bad), InvalidCacheRecord);
    }
}

TEST(CacheEntry, NamesCarryTheDocumentDigestThePageAndAnyLowerResolution)
{
    EXPECT_EQ(document_cache("sesion", "abc"),
              fs::path("sesion") / "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const struct {
        int index, dpi;
        const char* name;
    } cases[] = {
        {0, ANALYSIS_DPI, "0.json"},
        {41, ANALYSIS_DPI, "41.json"},
        {3, 287, "3-287dpi.json"},
        {499, 80, "499-80dpi.json"},
    };
    // The resolution joins the name when it differs from ANALYSIS_DPI, so readings of one page at
    // two resolutions do not overwrite each other.
    for (const auto& c : cases) EXPECT_EQ(cache_entry("doc", c.index, c.dpi), fs::path("doc") / c.name) << c.name;
}

// Reading and writing entries directly; tests/pdf/analysis_test.cpp covers
// the same rules as the page analysis meets them.
TEST(CacheEntry, AWrittenEntryReadsBackAndReplacesTheOldOneWhole)
{
    const test::TempDir dir;
    const fs::path entry = dir / "session" / "documento" / "0.json";
    EXPECT_EQ(read_cache_entry(entry), std::nullopt); // none yet

    const std::vector<Word> first = {{"uno", {}, Box{1, 2, 3, 4}, WordOrigin::Ocr, 80, 0}};
    const std::vector<Word> second = {{"dos", {}, Box{5, 6, 7, 8}, WordOrigin::Ocr, 90, 90}};
    write_cache_entry(entry, first); // makes the document's folder
    EXPECT_EQ(read_cache_entry(entry), first);
    write_cache_entry(entry, second);
    EXPECT_EQ(read_cache_entry(entry), second);
    EXPECT_EQ(test::read_file(entry), write_cache_record(second));
    // Only the entry is left: the copy written beside it was renamed.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);
}

TEST(CacheEntry, OnlyEntriesCountTowardsTheSessionLimit)
{
    const test::TempDir dir;
    const fs::path entry = dir / "session" / "documento" / "0.json";
    const fs::path other = dir / "session" / "otro" / "3.json";
    const std::vector<Word> words = {{"uno", {}, Box{1, 2, 3, 4}, WordOrigin::Ocr, 80, 0}};
    fs::create_directories(other.parent_path());
    const struct {
        const char* name;
        fs::path file;
        bool stored;
    } cases[] = {
        // Half a record that a killed worker left is not an entry.
        {"a leftover partial copy", fs::path(other) += ".partial", true},
        {"another document's entries", other, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(c.file).close();
        // The file is stretched to the whole limit, so one more entry cannot fit if this file is
        // counted.
        fs::resize_file(c.file, MAX_CACHE_TOTAL);
        write_cache_entry(entry, words);
        EXPECT_EQ(fs::exists(entry), c.stored);
        fs::remove(c.file);
        // Left in place, the entry stored in the first case would make the second look stored too.
        fs::remove(entry);
    }
}

TEST(CacheSession, IsMarkedAsTheOcrSessionAndGoesWithItsOwner)
{
    const test::TempDir dir;
    fs::path folder;
    {
        // The inner scope ends the session before the last check; the entry written in it means
        // that a folder with contents has to be removed.
        const CacheSession session(dir.path());
        folder = session.path();
        EXPECT_EQ(folder.parent_path(), dir.path());
        EXPECT_EQ(folder.filename().string().rfind("vorlin-ocr-session-", 0), 0u) << folder;
        const auto owner = nlohmann::json::parse(test::read_file(folder / "owner.json"));
        EXPECT_EQ(owner["app"], "VorlinReader-OCR");
        write_cache_entry(cache_entry(document_cache(folder, "%PDF"), 0, ANALYSIS_DPI), {});
    }
    EXPECT_FALSE(fs::exists(folder));
}

} // namespace
} // namespace vorlin::ocr
