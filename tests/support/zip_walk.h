#pragma once

// A ZIP archive's records read straight from its bytes, as another tool
// (Word, an unzip program) meets them: end records, central headers and the
// local header of each entry. Written apart from the program's own ZIP code
// so that a check through it cannot share that code's faults.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorlin::test {

struct WalkedEntry {
    std::string name;
    std::uint16_t made_by = 0;
    std::uint16_t needed = 0;       // central header
    std::uint16_t local_needed = 0; // local header
    std::uint16_t flags = 0;        // central header
    std::uint16_t local_flags = 0;  // local header
    std::uint16_t method = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressed = 0; // the 32-bit fields as stored
    std::uint32_t size = 0;
    std::uint16_t internal = 0;
    std::uint32_t external = 0;
    std::string extra;       // central header
    std::string local_extra; // local header
    std::string comment;
};

struct WalkedArchive {
    std::vector<WalkedEntry> entries;
    std::string comment;
    bool zip64_end = false; // ZIP64 end record and locator present
};

// Fails the current test (and returns what it has) on any record it cannot read.
WalkedArchive walk_zip(const std::filesystem::path& file);

// Expects `copy` to carry `source`'s record: method, time, date, central
// extra field and comment (named after the source in failures).
void expect_same_record(const WalkedEntry& copy, const WalkedEntry& source);

// Whether an extra field holds a ZIP64 extended-information block (id 1).
bool has_zip64_field(const std::string& extra);

} // namespace vorlin::test
