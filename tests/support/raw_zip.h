#pragma once

// Writes ZIP archives byte by byte, so that tests can make archives that no
// well-behaved library would: duplicate names, lying sizes and checksums,
// encryption flags.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlin::test {

struct RawEntry {
    std::string name;
    std::string data;
    bool deflate = false;
    std::uint16_t flags = 0;                     // general-purpose flags
    std::optional<std::uint32_t> declared_size;  // uncompressed size to declare
    std::optional<std::uint32_t> declared_crc;   // checksum to declare
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0x21;               // 1980-01-01
    std::string extra;                           // extra field, local and central
    std::string comment;                         // entry comment
    std::uint32_t external_attributes = 0;
    std::uint16_t version_made_by = 20;          // high byte: the system
    std::string local_name;                      // the local header's name, when it lies
};

std::string raw_zip(const std::vector<RawEntry>& entries);

// Little-endian fields, and a raw deflate stream (no zlib header) made
// with the given settings, for tests that lay out records of their own.
void put16(std::string& out, std::uint32_t v);
void put32(std::string& out, std::uint32_t v);
std::string deflate_raw(const std::string& data, int level = 9, int memory_level = 9, int strategy = 0);
void write_raw_zip(const std::filesystem::path& path, const std::vector<RawEntry>& entries);

// The three parts of a minimal valid Word package around `body` (the inner
// XML of w:body), as entries to extend or alter.
std::vector<RawEntry> minimal_docx(const std::string& body);
std::string document_xml(const std::string& body);
extern const char* const CONTENT_TYPES_XML;
extern const char* const PACKAGE_RELS_XML;

} // namespace vorlin::test
