#include "archive/kept_entry.h"

#include "archive/zip_format.h"
#include "archive/kept_mimetype.h"
#include "core/errors.h"
#include "core/zlib_stream.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

namespace vorlin {
namespace {

namespace fs = std::filesystem;

using namespace zip_format;

std::uint32_t get(std::string_view bytes, std::size_t at, std::size_t width)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

std::uint32_t crc_of(std::string_view data)
{
    std::uint32_t crc = 0;
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t n = std::min<std::size_t>(data.size() - at, 1 << 30);
        crc = static_cast<std::uint32_t>(
            crc32(crc, reinterpret_cast<const Bytef*>(data.data() + at), static_cast<uInt>(n)));
        at += n;
    }
    return crc;
}

std::string hex8(std::uint32_t value)
{
    std::array<char, 8> out{};
    for (std::size_t i = 0; i < 8; ++i) out[i] = "0123456789abcdef"[value >> (28 - 4 * i) & 0xF];
    return std::string(out.data(), out.size());
}

struct Setting {
    int level, memory_level, strategy;
    bool operator==(const Setting&) const = default;
};

// The settings to try, likeliest first: the one that reproduced an entry
// of the file before, the level the entry's flags hint at (maximum, fast,
// super fast), zlib's default and the levels writers use most; then, unless
// an entry of the file matched none, every level at memory levels 8 and 9,
// with both strategies where the level has a lazy match that filtering
// changes. (A failed try deflates the part's first block, often the whole
// part: the other memory levels, which no writer we know uses, would
// multiply that by four.)
std::vector<Setting> settings_for(std::uint16_t flags, const Keeping& keeping)
{
    std::vector<Setting> out;
    const auto add = [&](Setting setting) {
        for (const Setting& had : out)
            if (had == setting) return;
        out.push_back(setting);
    };
    if (keeping.level != 0) add({keeping.level, keeping.memory_level, keeping.strategy});
    constexpr std::array<int, 4> HINTED = {6, 9, 2, 1};
    add({HINTED[flags >> 1 & 3], 8, Z_DEFAULT_STRATEGY});
    for (const Setting setting : {Setting{6, 8, Z_DEFAULT_STRATEGY}, Setting{9, 8, Z_DEFAULT_STRATEGY},
                                  Setting{9, 9, Z_DEFAULT_STRATEGY}, Setting{1, 8, Z_DEFAULT_STRATEGY}})
        add(setting);
    if (keeping.missed) return out;
    for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED})
        for (const int memory_level : {8, 9})
            for (int level = strategy == Z_FILTERED ? 4 : 1; level <= 9; ++level) add({level, memory_level, strategy});
    return out;
}

// Whether `setting` deflates `data` into `packed`, compared as it comes
// out: a setting that does not is given up at its first differing block.
// `work` counts the input deflated.
bool reproduces(std::string_view data, std::string_view packed, Setting setting, std::uint64_t& work)
{
    ZlibStream deflater(ZlibStream::Deflate{setting.level, -15, setting.memory_level, setting.strategy});
    z_stream& stream = deflater.get();
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    std::array<Bytef, 16'384> room{};
    std::size_t matched = 0;
    bool same = true;
    for (;;) {
        stream.next_out = room.data();
        stream.avail_out = static_cast<uInt>(room.size());
        const int status = ::deflate(&stream, Z_FINISH);
        if (status == Z_STREAM_ERROR) {
            same = false;
            break;
        }
        const std::size_t got = room.size() - stream.avail_out;
        if (got > packed.size() - matched || std::memcmp(room.data(), packed.data() + matched, got) != 0) {
            same = false;
            break;
        }
        matched += got;
        if (status == Z_STREAM_END) break;
    }
    work += stream.total_in;
    return same && matched == packed.size();
}

std::string deflated(std::string_view data, const KeptEntry& kept)
{
    ZlibStream deflater(ZlibStream::Deflate{kept.level, -15, kept.memory_level, kept.strategy});
    z_stream& stream = deflater.get();
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // Nothing where this zlib cannot finish.
    if (::deflate(&stream, Z_FINISH) != Z_STREAM_END) return {};
    out.resize(stream.total_out);
    return out;
}

// Whether `packed` inflates to exactly `data`, with nothing after its end.
bool inflates_to(std::string_view packed, std::string_view data)
{
    ZlibStream inflater(ZlibStream::Inflate{-15});
    z_stream& stream = inflater.get();
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    std::array<Bytef, 16'384> room{};
    std::size_t matched = 0;
    for (;;) {
        stream.next_out = room.data();
        stream.avail_out = static_cast<uInt>(room.size());
        const int status = ::inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) return false;
        const std::size_t got = room.size() - stream.avail_out;
        if (got > data.size() - matched || std::memcmp(room.data(), data.data() + matched, got) != 0) return false;
        matched += got;
        if (status == Z_STREAM_END) return matched == data.size() && stream.avail_in == 0;
        if (got == 0 && stream.avail_in == 0) return false;
    }
}

// Whether the kept records hold `data` (its checksum and size). Throws
// ConversionError(damaged) where they are no consistent records of the
// one entry `name`, or where the packing does not fit them.
bool records_hold(const KeptEntry& kept, std::string_view name, std::string_view data, const char* damaged)
{
    const auto check = [&](bool good) {
        if (!good) throw ConversionError(damaged);
    };
    const std::string_view central = kept.central, local = kept.local, descriptor = kept.descriptor;
    check(central.size() + local.size() + descriptor.size() <= MAX_KEPT_RECORDS);
    check(central.size() >= CENTRAL_FIXED && get(central, 0, 4) == CENTRAL_SIGNATURE);
    check(central.size() == CENTRAL_FIXED + get(central, 28, 2) + get(central, 30, 2) + get(central, 32, 2));
    check(central.substr(CENTRAL_FIXED, get(central, 28, 2)) == name);
    const std::uint32_t flags = get(central, 8, 2), method = get(central, 10, 2), crc = get(central, 16, 4),
                        compressed = get(central, 20, 4), size = get(central, 24, 4);
    check(method == 0 || method == 8);
    check(compressed != SAYS_ZIP64 && size != SAYS_ZIP64 && get(central, 42, 4) != SAYS_ZIP64);

    check(local.size() >= LOCAL_FIXED && get(local, 0, 4) == LOCAL_SIGNATURE);
    check(local.size() == LOCAL_FIXED + get(local, 26, 2) + get(local, 28, 2));
    check(local.substr(LOCAL_FIXED, get(local, 26, 2)) == name);
    check(get(local, 8, 2) == method);
    // Never an entry said to be encrypted, nor local flags other than the
    // central ones: undo writes these records as they are.
    check((flags & 1) == 0 && get(local, 6, 2) == flags);
    const bool later = get(local, 6, 2) & DESCRIPTOR_FLAG;
    const std::array<std::uint32_t, 3> fields = {crc, compressed, size};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::uint32_t value = get(local, 14 + 4 * i, 4);
        check(value == fields[i] || (later && value == 0));
    }
    if (flags & DESCRIPTOR_FLAG) {
        const std::size_t at = descriptor.size() == 16 ? 4 : 0;
        check(descriptor.size() == 12 || (descriptor.size() == 16 && get(descriptor, 0, 4) == DESCRIPTOR_SIGNATURE));
        for (std::size_t i = 0; i < 3; ++i) check(get(descriptor, at + 4 * i, 4) == fields[i]);
    } else {
        check(descriptor.empty());
    }

    switch (kept.packing) {
    case KeptEntry::Packing::Stored:
        check(method == 0 && compressed == size);
        break;
    case KeptEntry::Packing::Zlib:
        check(method == 8 && kept.level >= 1 && kept.level <= 9 && kept.memory_level >= 1 &&
              kept.memory_level <= 9 && (kept.strategy == Z_DEFAULT_STRATEGY || kept.strategy == Z_FILTERED));
        break;
    case KeptEntry::Packing::Kept:
        check(method == 8 && kept.packed.size() == compressed && kept.packed.size() <= MAX_KEPT_PACKED);
        break;
    }
    return crc_of(data) == crc && data.size() == size;
}

// Splits `text` at single spaces.
std::vector<std::string_view> words(std::string_view text)
{
    std::vector<std::string_view> out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t space = text.find(' ', at);
        out.push_back(text.substr(at, space - at));
        if (space == std::string_view::npos) return out;
        at = space + 1;
        if (out.size() > 8) return out; // more than we write: refused by the caller
    }
}

template <class Number>
Number number(std::string_view text, int base, const char* damaged)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) throw ConversionError(damaged);
    return value;
}

} // namespace

std::string KeptEntry::name() const
{
    if (central.size() < CENTRAL_FIXED) return {};
    return central.substr(CENTRAL_FIXED, get(central, 28, 2));
}

SourceFile source_file(const FileDescriptor& file)
{
    SourceFile out;
    std::vector<char> room(1 << 20);
    for (;;) {
        const ssize_t got = ::pread(file.fd, room.data(), room.size(), static_cast<off_t>(out.size));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw fs::filesystem_error("read", std::error_code(errno, std::generic_category()));
        if (got == 0) return out;
        out.crc = static_cast<std::uint32_t>(
            crc32(out.crc, reinterpret_cast<const Bytef*>(room.data()), static_cast<uInt>(got)));
        out.size += static_cast<std::uint64_t>(got);
    }
}

SourceFile source_file(const fs::path& path)
{
    const FileDescriptor file = open_file(path, FileAccess::Read);
    if (file.fd < 0) throw fs::filesystem_error("open", path, std::error_code(errno, std::generic_category()));
    return source_file(file);
}

std::optional<KeptEntry> keep_entry(const ArchiveRecords& records, const RecordCopy& out, std::size_t index,
                                    std::string_view data, Keeping& keeping)
{
    const CentralRecord& record = records.entries.at(index);
    if (record.crc != crc_of(data) || record.size != data.size()) return std::nullopt;
    const std::uint64_t header = record.data_offset - record.local_offset;
    const std::uint64_t trailer = record.end - record.data_offset - record.compressed;
    if (record.raw.size() + header + trailer > MAX_KEPT_RECORDS) return std::nullopt;
    // Neither searched nor kept: not worth reading.
    if (record.method != 0 && data.size() > MAX_SEARCHED_PART && record.compressed > MAX_KEPT_PACKED - keeping.packed)
        return std::nullopt;
    const std::string whole = out.original(index);
    KeptEntry kept;
    kept.central = record.raw;
    kept.local = whole.substr(0, header);
    kept.descriptor = whole.substr(header + record.compressed);
    const std::string_view packed = std::string_view(whole).substr(header, record.compressed);
    if (record.method == 0) {
        kept.packing = KeptEntry::Packing::Stored;
    } else {
        std::optional<Setting> found;
        if (data.size() <= MAX_SEARCHED_PART) {
            for (const Setting setting : settings_for(record.flags, keeping)) {
                if (keeping.work > MAX_SEARCH_WORK) break;
                if (reproduces(data, packed, setting, keeping.work)) {
                    found = setting;
                    break;
                }
            }
        }
        if (found) {
            keeping.level = found->level;
            keeping.memory_level = found->memory_level;
            keeping.strategy = found->strategy;
            kept.packing = KeptEntry::Packing::Zlib;
            kept.level = found->level;
            kept.memory_level = found->memory_level;
            kept.strategy = found->strategy;
            kept.packed_crc = crc_of(packed);
        } else {
            keeping.missed = true;
            if (packed.size() > MAX_KEPT_PACKED - keeping.packed) return std::nullopt;
            kept.packing = KeptEntry::Packing::Kept;
            kept.packed = std::string(packed);
        }
    }
    // Only records undo can write back: a source whose records disagree
    // with each other is given back with its content, not its bytes.
    try {
        if (!records_hold(kept, record.name, data, "")) return std::nullopt;
    } catch (const ConversionError&) {
        return std::nullopt;
    }
    // The record holds every kept entry as text: within what its reader takes.
    const std::size_t text = kept_entry_text(kept).size() + KEPT_ENTRY_MARKUP;
    if (text > MAX_KEEPING_RECORD - keeping.text) return std::nullopt;
    keeping.text += text;
    if (kept.packing == KeptEntry::Packing::Kept) keeping.packed += kept.packed.size();
    return kept;
}

std::string kept_entry_text(const KeptEntry& kept)
{
    std::string out = base64(kept.central) + " " + base64(kept.local) + " " +
                      (kept.descriptor.empty() ? std::string("-") : base64(kept.descriptor)) + " ";
    switch (kept.packing) {
    case KeptEntry::Packing::Stored:
        return out + "stored";
    case KeptEntry::Packing::Zlib:
        return out + "zlib " + std::to_string(kept.level) + " " + std::to_string(kept.memory_level) + " " +
               (kept.strategy == Z_FILTERED ? "filtered" : "default") + " " + hex8(kept.packed_crc);
    case KeptEntry::Packing::Kept:
        break;
    }
    return out + "kept " + base64(kept.packed);
}

KeptEntry read_kept_entry(std::string_view text, const char* damaged)
{
    const std::vector<std::string_view> parts = words(text);
    if (parts.size() < 4) throw ConversionError(damaged);
    KeptEntry kept;
    kept.central = unbase64(parts[0], damaged);
    kept.local = unbase64(parts[1], damaged);
    if (parts[2] != "-") kept.descriptor = unbase64(parts[2], damaged);
    if (parts[3] == "stored" && parts.size() == 4) {
        kept.packing = KeptEntry::Packing::Stored;
    } else if (parts[3] == "zlib" && parts.size() == 8 && parts[6].size() <= 8 && parts[4].size() == 1 &&
               parts[5].size() == 1) {
        kept.packing = KeptEntry::Packing::Zlib;
        kept.level = number<int>(parts[4], 10, damaged);
        kept.memory_level = number<int>(parts[5], 10, damaged);
        if (parts[6] == "default") kept.strategy = Z_DEFAULT_STRATEGY;
        else if (parts[6] == "filtered") kept.strategy = Z_FILTERED;
        else throw ConversionError(damaged);
        kept.packed_crc = number<std::uint32_t>(parts[7], 16, damaged);
    } else if (parts[3] == "kept" && parts.size() == 5 && parts[4].size() <= MAX_KEPT_PACKED / 3 * 4 + 4) {
        kept.packing = KeptEntry::Packing::Kept;
        kept.packed = unbase64(parts[4], damaged);
    } else {
        throw ConversionError(damaged);
    }
    // Strict: only what we write, byte for byte.
    if (kept_entry_text(kept) != text) throw ConversionError(damaged);
    return kept;
}

std::string source_file_text(const SourceFile& file) { return std::to_string(file.size) + " " + hex8(file.crc); }

SourceFile read_source_file(std::string_view text, const char* damaged)
{
    const std::vector<std::string_view> parts = words(text);
    if (parts.size() != 2 || parts[0].size() > 20 || parts[1].size() != 8) throw ConversionError(damaged);
    SourceFile file;
    file.size = number<std::uint64_t>(parts[0], 10, damaged);
    file.crc = number<std::uint32_t>(parts[1], 16, damaged);
    if (source_file_text(file) != text) throw ConversionError(damaged);
    return file;
}

void put_back(RecordCopy& out, const KeptEntry& kept, std::string_view name, std::string_view data,
              const char* damaged)
{
    // Text other than the source's (a document of ours changed since) is
    // no source to give back.
    if (!records_hold(kept, name, data, damaged)) throw ConversionError(damaged);
    const std::uint32_t compressed = get(kept.central, 20, 4);
    std::string packed;
    switch (kept.packing) {
    case KeptEntry::Packing::Stored:
        packed = std::string(data);
        break;
    case KeptEntry::Packing::Zlib:
        // A setting that does not give the source's packed bytes back is
        // refused, never written as something else: undo gives the source
        // byte for byte or nothing. (A zlib that packs the same settings
        // otherwise, another build of it, is refused so too.)
        packed = deflated(data, kept);
        if (packed.empty() || packed.size() != compressed || crc_of(packed) != kept.packed_crc)
            throw ConversionError(damaged);
        break;
    case KeptEntry::Packing::Kept:
        if (!inflates_to(kept.packed, data)) throw ConversionError(damaged);
        packed = kept.packed;
        break;
    }
    out.copy_original(name, kept.local + packed + kept.descriptor, kept.central);
}

} // namespace vorlin
