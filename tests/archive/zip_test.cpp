#include "archive/zip.h"
#include "archive/zip_records.h"

#include "support/raw_zip.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vorlin {
namespace {

using test::RawEntry;

TEST(ZipReader, ListsEntriesInOrderWithDuplicatesAndFlags)
{
    test::TempDir dir;
    const auto path = dir / "a.zip";
    test::write_raw_zip(path, {{"b.txt", "uno"}, {"a.txt", "dos", true}, {"b.txt", "tres"}});
    const ZipReader archive(path);
    ASSERT_EQ(archive.entries().size(), 3u);
    EXPECT_EQ(archive.entries()[0].name, "b.txt");
    EXPECT_EQ(archive.entries()[1].name, "a.txt");
    EXPECT_EQ(archive.entries()[2].name, "b.txt");
    EXPECT_EQ(archive.entries()[1].size, 3u);
    EXPECT_EQ(archive.read(archive.entries()[1]), "dos");
    EXPECT_EQ(archive.find("b.txt")->index, 0u);
    EXPECT_EQ(archive.find("c.txt"), nullptr);
}

TEST(ZipReader, RefusesDataThatDisagreesWithItsRecord)
{
    const std::string payload(100'000, 'x');
    struct Case {
        const char* name;
        RawEntry entry;
    };
    const Case cases[] = {
        {"checksum mismatch", {"e", "hola", false, 0, std::nullopt, 0x12345678u}},
        {"checksum mismatch, deflated", {"e", payload, true, 0, std::nullopt, 0x12345678u}},
        // A bomb: declares 10 bytes, inflates to 100,000.
        {"longer than declared", {"e", payload, true, 0, 10u}},
        {"shorter than declared", {"e", "hola", true, 0, 1000u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::write_raw_zip(dir / "a.zip", {c.entry});
        const ZipReader archive(dir / "a.zip");
        std::size_t yielded = 0;
        EXPECT_THROW(archive.read(archive.entries()[0], [&](std::string_view chunk) { yielded += chunk.size(); }),
                     ArchiveError);
        EXPECT_LE(yielded, archive.entries()[0].size);
    }
}

TEST(ZipReader, RefusesBrokenArchivesAndReportsMissingFiles)
{
    test::TempDir dir;
    const std::string whole = test::raw_zip({{"a.txt", std::string(1000, 'a'), true}});
    EXPECT_THROW(ZipReader(dir.write("truncated.zip", whole.substr(0, whole.size() / 2))), ArchiveError);
    EXPECT_THROW(ZipReader(dir.write("text.zip", "esto no es un zip")), ArchiveError);
    EXPECT_THROW(ZipReader(dir / "missing.zip"), std::filesystem::filesystem_error);

    // A central directory record that announces a ZIP64 offset without its
    // extra field: libzip calls it "no such file", which must not pass for a
    // file-system error (found by fuzzing).
    std::string damaged = test::raw_zip({{"a.txt", "uno"}, {"b.txt", "dos"}});
    const auto record = damaged.find("PK\1\2", damaged.find("PK\1\2") + 1);
    damaged.replace(record + 42, 4, "\xFF\xFF\xFF\xFF");
    EXPECT_THROW(ZipReader(dir.write("damaged.zip", damaged)), ArchiveError);
}

TEST(ZipReader, EncryptedEntryIsFlaggedAndUnreadable)
{
    test::TempDir dir;
    test::write_raw_zip(dir / "a.zip", {{"a.txt", "secreto", false, 0x0001}});
    const ZipReader archive(dir / "a.zip");
    EXPECT_TRUE(archive.entries()[0].encrypted);
    EXPECT_THROW(archive.read(archive.entries()[0]), ArchiveError);
}

TEST(ZipWriter, RoundTripsAndNeverReplacesAFile)
{
    test::TempDir dir;
    const auto path = dir / "out.zip";
    {
        ZipWriter writer(path);
        writer.add("a/b.xml", "<a/>");
        writer.add("c", std::string(50'000, 'c'));
        writer.close();
    }
    const ZipReader archive(path);
    ASSERT_EQ(archive.entries().size(), 2u);
    EXPECT_EQ(archive.read(*archive.find("a/b.xml")), "<a/>");
    EXPECT_EQ(archive.read(*archive.find("c")), std::string(50'000, 'c'));
    EXPECT_THROW(ZipWriter{path}, std::filesystem::filesystem_error);

    { ZipWriter abandoned(dir / "abandoned.zip"); abandoned.add("x", "y"); }
    EXPECT_FALSE(std::filesystem::exists(dir / "abandoned.zip"));
}

// Text that compresses as a part does (repeats at every distance, some
// noise), long enough to span several deflate windows and blocks.
std::string part_like_bytes(std::size_t size)
{
    std::mt19937 random(7);
    const std::vector<std::string> words = {"<w:r><w:rPr><w:b/></w:rPr><w:t>", "palabra ", "énfasis ", "</w:t></w:r>",
                                            "<w:p>", "</w:p>", "ñandú ", "x"};
    std::string out;
    while (out.size() < size) {
        out += words[random() % words.size()];
        if (random() % 5 == 0) out += static_cast<char>('a' + random() % 26);
    }
    out.resize(size);
    return out;
}

TEST(PackStream, ChunksOfAnyCutPackAsTheWholeDoes)
{
    const std::string long_part = part_like_bytes(3'000'000);
    // Tiny cuts over a shorter part (each chunk crosses threads), uneven and
    // chunk-sized cuts over one that spans many windows and blocks, and the whole.
    struct Case {
        std::size_t length, cut;
    };
    const Case cases[] = {{60'000, 1}, {300'000, 7}, {3'000'000, 65'537}, {3'000'000, 1 << 20}, {3'000'000, 3'000'000}};
    for (const bool deflate : {true, false}) {
        for (const Case& c : cases) {
            const std::string_view data = std::string_view(long_part).substr(0, c.length);
            const RecordCopy::Packed whole = RecordCopy::pack(data, deflate);
            PackStream stream(deflate);
            for (std::size_t at = 0; at < data.size(); at += c.cut) {
                std::string chunk = stream.buffer();
                chunk.assign(data.substr(at, c.cut));
                stream.feed(std::move(chunk));
            }
            EXPECT_EQ(stream.fed(), data.size());
            const RecordCopy::Packed packed = stream.finish();
            EXPECT_EQ(packed.stored, whole.stored) << deflate << " " << c.cut;
            EXPECT_EQ(packed.crc, whole.crc);
            EXPECT_EQ(packed.size, whole.size);
            EXPECT_EQ(packed.deflated, deflate);
        }
        // Nothing handed over: the empty entry's bytes.
        PackStream empty(deflate);
        const RecordCopy::Packed none = empty.finish();
        EXPECT_EQ(none.stored, RecordCopy::pack("", deflate).stored);
        EXPECT_EQ(none.crc, 0u);
        EXPECT_EQ(none.size, 0u);
    }
}

TEST(PackStream, AbandonedMidwayStopsWithoutFinishing)
{
    const std::string data = part_like_bytes(2'000'000);
    for (int round = 0; round < 20; ++round) {
        PackStream stream(true);
        for (std::size_t at = 0; at < data.size(); at += 100'000) stream.feed(data.substr(at, 100'000));
        // Destroyed here with chunks still pending: it must neither hang nor crash.
    }
}

} // namespace
} // namespace vorlin
