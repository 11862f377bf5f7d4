/*
 * Takes a ZIP archive apart from its raw bytes and reports what does not fit as googletest
 * failures. The walk finds the end record from the back of the file, follows the central directory
 * from there, and jumps from each central header to its local one. When a signature is missing it
 * returns the entries gathered so far, with the test already marked as failed. Reading a number
 * beyond the end of the bytes throws std::out_of_range.
 */
#include "support/zip_walk.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace vorlin::test {
namespace {

// Little-endian, from the highest byte down: 34 12 gives 0x1234. The cast to unsigned char keeps
// bytes from 0x80 up from being sign-extended. The width may be at most 4.
std::uint32_t le(const std::string& bytes, std::size_t at, int width)
{
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
    return value;
}

} // namespace

bool has_zip64_field(const std::string& extra)
{
    // An extra field is a row of blocks: two bytes of id, two of length, then the data. A block
    // with 5 bytes of data moves on by 9; id 1 marks ZIP64. Fewer than four bytes left end the
    // search.
    for (std::size_t at = 0; at + 4 <= extra.size(); at += 4 + le(extra, at + 2, 2))
        if (le(extra, at, 2) == 1) return true;
    return false;
}

WalkedArchive walk_zip(const std::filesystem::path& file)
{
    const std::string bytes = read_file(file);
    WalkedArchive archive;
    if (bytes.size() < 22) {
        ADD_FAILURE() << file << ": too short for a ZIP archive";
        return archive;
    }
    // The end record has 22 bytes plus the archive's comment, so the search starts at the last
    // place it can be and moves back: a comment of 10 bytes takes 10 steps. It stops at 0, which
    // the test below still checks.
    std::size_t end = bytes.size() - 22;
    while (end > 0 && le(bytes, end, 4) != 0x06054b50) --end;
    if (le(bytes, end, 4) != 0x06054b50) {
        ADD_FAILURE() << file << ": no end of central directory";
        return archive;
    }
    archive.comment = bytes.substr(end + 22, le(bytes, end + 20, 2));
    // The ZIP64 locator has 20 bytes and stands right before the end record; the first test keeps
    // the unsigned subtraction from wrapping.
    archive.zip64_end = end >= 20 && le(bytes, end - 20, 4) == 0x07064b50;
    const std::uint32_t count = le(bytes, end + 10, 2);
    std::size_t at = le(bytes, end + 16, 4);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (le(bytes, at, 4) != 0x02014b50) {
            ADD_FAILURE() << file << ": central header " << i << " missing";
            return archive;
        }
        WalkedEntry entry;
        entry.made_by = static_cast<std::uint16_t>(le(bytes, at + 4, 2));
        entry.needed = static_cast<std::uint16_t>(le(bytes, at + 6, 2));
        entry.flags = static_cast<std::uint16_t>(le(bytes, at + 8, 2));
        entry.method = static_cast<std::uint16_t>(le(bytes, at + 10, 2));
        entry.time = static_cast<std::uint16_t>(le(bytes, at + 12, 2));
        entry.date = static_cast<std::uint16_t>(le(bytes, at + 14, 2));
        entry.crc = le(bytes, at + 16, 4);
        entry.compressed = le(bytes, at + 20, 4);
        entry.size = le(bytes, at + 24, 4);
        const std::size_t name_length = le(bytes, at + 28, 2);
        const std::size_t extra_length = le(bytes, at + 30, 2);
        const std::size_t comment_length = le(bytes, at + 32, 2);
        entry.internal = static_cast<std::uint16_t>(le(bytes, at + 36, 2));
        entry.external = le(bytes, at + 38, 4);
        const std::size_t local = le(bytes, at + 42, 4);
        // The central header has 46 fixed bytes, followed by the name, the extra field and the
        // comment in that order; their three lengths also lead to the next header.
        entry.name = bytes.substr(at + 46, name_length);
        entry.extra = bytes.substr(at + 46 + name_length, extra_length);
        entry.comment = bytes.substr(at + 46 + name_length + extra_length, comment_length);
        at += 46 + name_length + extra_length + comment_length;

        if (le(bytes, local, 4) != 0x04034b50) {
            ADD_FAILURE() << file << ": local header of " << entry.name << " missing";
            return archive;
        }
        entry.local_needed = static_cast<std::uint16_t>(le(bytes, local + 4, 2));
        entry.local_flags = static_cast<std::uint16_t>(le(bytes, local + 6, 2));
        // The local header has 30 fixed bytes and lengths of its own, so its name and extra field
        // are measured here and not by the central ones.
        const std::size_t local_name = le(bytes, local + 26, 2);
        entry.local_extra = bytes.substr(local + 30 + local_name, le(bytes, local + 28, 2));
        // Does not stop the walk: an entry whose names differ is still added, under its central
        // name.
        EXPECT_EQ(bytes.substr(local + 30, local_name), entry.name) << file << ": local and central names differ";
        archive.entries.push_back(std::move(entry));
    }
    return archive;
}

// Compares what is read from the central directory. Sizes, checksum, flags and the local extra
// field are not compared, so a difference there goes unreported; the source's name labels each
// failure.
void expect_same_record(const WalkedEntry& copy, const WalkedEntry& source)
{
    EXPECT_EQ(copy.method, source.method) << source.name;
    EXPECT_EQ(copy.time, source.time) << source.name;
    EXPECT_EQ(copy.date, source.date) << source.name;
    EXPECT_EQ(copy.extra, source.extra) << source.name;
    EXPECT_EQ(copy.comment, source.comment) << source.name;
}

} // namespace vorlin::test
