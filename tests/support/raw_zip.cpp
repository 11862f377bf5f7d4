#include "support/raw_zip.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace vorlin::test {

// Low byte first, as ZIP wants: 0x1234 becomes 34 12. Higher bits are dropped, so a length of
// 65537 would be written as 1.
void put16(std::string& out, std::uint32_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Low half first, so the signature 0x04034b50 comes out as 50 4b 03 04, which begins with the
// letters PK.
void put32(std::string& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

std::string deflate_raw(const std::string& data, int level, int memory_level, int strategy)
{
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, memory_level, strategy) != Z_OK) throw std::runtime_error("deflate");
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string raw_zip(const std::vector<RawEntry>& entries)
{
    std::string out;
    std::string central;
    for (const RawEntry& entry : entries) {
        const std::string stored = entry.deflate ? deflate_raw(entry.data) : entry.data;
        // ZIP's checksum is that of the data before compression, so it is taken from `entry.data`
        // and not from `stored`.
        const auto crc = entry.declared_crc.value_or(static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size()))));
        const auto size = entry.declared_size.value_or(static_cast<std::uint32_t>(entry.data.size()));
        // A stored entry repeats the declared size here: 5 bytes declared as 9 give 9 in both size
        // fields, though 5 bytes follow. A deflated entry gives its real compressed length
        // whatever size it declares.
        const auto compressed = entry.deflate ? static_cast<std::uint32_t>(stored.size()) : size;
        const std::uint16_t method = entry.deflate ? 8 : 0;
        // Taken before the local header is appended, since the central header must point at that
        // header's first byte.
        const auto offset = static_cast<std::uint32_t>(out.size());

        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, entry.flags);
        put16(out, method);
        put16(out, entry.dos_time);
        put16(out, entry.dos_date);
        put32(out, crc);
        put32(out, compressed);
        put32(out, size);
        const std::string& local_name = entry.local_name.empty() ? entry.name : entry.local_name;
        put16(out, static_cast<std::uint32_t>(local_name.size()));
        put16(out, static_cast<std::uint32_t>(entry.extra.size()));
        out += local_name;
        out += entry.extra;
        out += stored;

        put32(central, 0x02014b50);
        put16(central, entry.version_made_by);
        put16(central, 20);
        put16(central, entry.flags);
        put16(central, method);
        put16(central, entry.dos_time);
        put16(central, entry.dos_date);
        put32(central, crc);
        put32(central, compressed);
        put32(central, size);
        put16(central, static_cast<std::uint32_t>(entry.name.size()));
        put16(central, static_cast<std::uint32_t>(entry.extra.size()));
        put16(central, static_cast<std::uint32_t>(entry.comment.size()));
        // The disk the entry starts on, then its internal attributes.
        put16(central, 0);
        put16(central, 0);
        put32(central, entry.external_attributes);
        put32(central, offset);
        central += entry.name;
        central += entry.extra;
        central += entry.comment;
    }
    // Must be read before the central directory is appended, as the end record gives where that
    // directory starts.
    const auto central_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // The number of entries on this disk, then in the whole archive; with a single disk they are
    // equal.
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, central_offset);
    put16(out, 0);
    return out;
}

void write_raw_zip(const std::filesystem::path& path, const std::vector<RawEntry>& entries)
{
    const std::string bytes = raw_zip(entries);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Gives the main document part its type by an override, as the default for "xml" is plain XML. The
// header's extern declaration gives this constant external linkage; a const at namespace scope
// would otherwise stay private to its source file.
const char* const CONTENT_TYPES_XML =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(</Types>)";

const char* const PACKAGE_RELS_XML =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(</Relationships>)";

// The body goes in unescaped, so it must be well-formed XML; it can use the prefix w, which the
// root element binds.
std::string document_xml(const std::string& body)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>)"
           R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
           body + "</w:body></w:document>";
}

std::vector<RawEntry> minimal_docx(const std::string& body)
{
    // The first two parts are stored and the document is deflated, so the archive has both
    // methods. Tests that change an entry by index rely on this order.
    return {
        {"[Content_Types].xml", CONTENT_TYPES_XML},
        {"_rels/.rels", PACKAGE_RELS_XML},
        {"word/document.xml", document_xml(body), true},
    };
}

} // namespace vorlin::test
