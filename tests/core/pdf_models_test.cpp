#include "core/pdf_models.h"

#include <gtest/gtest.h>

namespace vorlin {
namespace {

TEST(CacheRecord, WrittenFormExactly)
{
    const Word word{"año", {{"a", Box{10, 20, 30.5, 40}, std::nullopt, false}, {"ñ", std::nullopt, Color{1, 2, 3}, true}},
                    Box{10, 20, 120, 40.25}, WordOrigin::Ocr, 96.5, 90};
    EXPECT_EQ(write_cache_record({word}),
              "[{\"text\": \"a\\u00f1o\", \"glyphs\": [{\"text\": \"a\", \"box\": [10.0, 20.0, 30.5, 40.0], \"color\": "
              "null, \"bold\": false}, {\"text\": \"\\u00f1\", \"box\": null, \"color\": [1, 2, 3], \"bold\": true}], "
              "\"box\": [10.0, 20.0, 120.0, 40.25], \"origin\": \"ocr\", \"confidence\": 96.5, \"angle\": 90}]");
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
    const std::vector<Word> words = {
        {"𝐀b", {{"𝐀", Box{0.1, 0.2, 0.30000000000000004, 1e-3}}, {"b", Box{1, 2, 3, 4}}}, Box{0, 0, 5, 5}, WordOrigin::Ocr, 0, 180},
        {"\"comillas\" \\ y\ttab", {}, Box{1, 2, 3, 4}, WordOrigin::Pdf, 100, 0},
    };
    const std::string text = write_cache_record(words);
    EXPECT_NE(text.find("\\ud835\\udc00"), std::string::npos); // a surrogate pair
    for (char c : text) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    EXPECT_EQ(read_cache_record(text), words);
}

TEST(CacheRecord, ReadForm)
{
    EXPECT_EQ(read_cache_record("null"), std::nullopt);
    EXPECT_EQ(read_cache_record("[]"), std::vector<Word>{});
    const auto words = read_cache_record(
        R"([{"text": "a", "glyphs": [{"text": "a", "box": [1, 2, 3, 4]}], "box": [1, 2, 3, 4], "origin": "ocr",
            "confidence": 50, "extra": 1}])");
    ASSERT_TRUE(words);
    EXPECT_EQ((*words)[0].angle, 0);
    EXPECT_FALSE((*words)[0].glyphs[0].color);
    EXPECT_FALSE((*words)[0].glyphs[0].bold);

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

} // namespace
} // namespace vorlin
