#include "archive/zip_records.h"

#include "archive/zip_format.h"
#include "core/file_descriptor.h"
#include "core/limits.h"
#include "core/zlib_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <array>
#include <cerrno>
#include <optional>
#include <system_error>

namespace vorlin {
namespace {

namespace fs = std::filesystem;

using namespace zip_format;
// Extensible data of a ZIP64 end record kept for the copy, at most.
constexpr std::uint64_t MAX_KEPT_END = 4'096;

// Field offsets within the fixed parts.
constexpr std::size_t LOCAL_FLAGS = 6, LOCAL_METHOD = 8, LOCAL_CRC = 14, LOCAL_COMPRESSED = 18, LOCAL_SIZE = 22,
                      LOCAL_NAME_LENGTH = 26, LOCAL_EXTRA_LENGTH = 28;
constexpr std::size_t CENTRAL_NEEDED = 6, CENTRAL_FLAGS = 8, CENTRAL_METHOD = 10, CENTRAL_CRC = 16,
                      CENTRAL_COMPRESSED = 20, CENTRAL_SIZE = 24, CENTRAL_NAME_LENGTH = 28, CENTRAL_EXTRA_LENGTH = 30,
                      CENTRAL_COMMENT_LENGTH = 32, CENTRAL_OFFSET = 42;

[[noreturn]] void damaged(const std::string& why) { throw ArchiveError("ZIP records: " + why); }

// Reads `width` bytes, lowest first, so 2D 00 gives 45. Parsing relies on the bounds check here: a
// field that reaches past `bytes` ends in ArchiveError, and callers need not test the length
// first. `width` may be at most 8.
std::uint64_t get(std::string_view bytes, std::size_t at, std::size_t width)
{
    if (at + width > bytes.size()) damaged("truncated record");
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}
std::uint16_t get16(std::string_view bytes, std::size_t at) { return static_cast<std::uint16_t>(get(bytes, at, 2)); }
std::uint32_t get32(std::string_view bytes, std::size_t at) { return static_cast<std::uint32_t>(get(bytes, at, 4)); }

// The inverse of get(), but without its bounds check: the caller must make sure that `at + width`
// lies within `bytes`. Bits of `value` above `width` bytes are dropped.
void put(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string bytes_of(std::uint64_t value, std::size_t width)
{
    std::string out(width, '\0');
    put(out, 0, value, width);
    return out;
}

// Returns exactly `length` bytes or throws. pread takes its own offset and leaves the descriptor's
// position alone, so reads may jump between directory, headers and data in any order.
std::string read_at(int fd, std::uint64_t offset, std::size_t length)
{
    std::string out(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
        // A signal that interrupts the call is no error; the same range is asked for again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw fs::filesystem_error("read", std::error_code(errno, std::generic_category()));
        // Zero bytes means end of file. Without this the loop would never finish for a record that
        // claims more than the file holds.
        if (got == 0) damaged("record past the end of the file");
        done += static_cast<std::size_t>(got);
    }
    return out;
}

// The ZIP64 extended-information block of an extra field: where its data
// starts in `record` and how long it is.
std::optional<std::pair<std::size_t, std::size_t>> zip64_block(std::string_view record, std::size_t extra_at,
                                                               std::size_t extra_length)
{
    std::size_t at = extra_at;
    const std::size_t end = extra_at + extra_length;
    // Each block is a 2-byte id, a 2-byte length and the data. Fewer than 4 bytes left over cannot
    // hold another block and are ignored.
    while (at + 4 <= end) {
        const std::uint16_t id = get16(record, at);
        const std::size_t length = get16(record, at + 2);
        // A block that overruns the extra field ends the search, so bytes of whatever follows the
        // field are never taken for a ZIP64 value.
        if (at + 4 + length > end) return std::nullopt;
        if (id == ZIP64_EXTRA) return std::make_pair(at + 4, length);
        at += 4 + length;
    }
    return std::nullopt;
}

// The 32-bit slots of a header, in the order their ZIP64 values follow each
// other in the extended-information block (uncompressed size, compressed
// size, local header offset).
struct Slots {
    // Positions within the record, not the values themselves.
    std::size_t size;
    std::size_t compressed;
    // Empty for a local header, which has no offset slot.
    std::optional<std::size_t> offset;
    std::size_t extra_at;
    std::size_t extra_length;
};

// Reads the values of the slots, taking a slot that says ZIP64 from the
// extended-information block.
std::array<std::uint64_t, 3> read_slots(std::string_view record, const Slots& slots)
{
    const auto block = zip64_block(record, slots.extra_at, slots.extra_length);
    // `next` walks through the block and moves only for slots that carry the marker, since the
    // block holds values for those alone. With size and offset marked but compressed holding 500,
    // size comes from the first 8 bytes, offset from the second 8, and compressed stays 500.
    std::size_t next = block ? block->first : 0;
    const std::size_t end = block ? block->first + block->second : 0;
    std::array<std::uint64_t, 3> values{};
    const std::array<std::optional<std::size_t>, 3> where{slots.size, slots.compressed, slots.offset};
    for (std::size_t i = 0; i < 3; ++i) {
        // An absent slot leaves its value at 0 and uses nothing from the block.
        if (!where[i]) continue;
        values[i] = get32(record, *where[i]);
        if (values[i] != SAYS_ZIP64) continue;
        if (!block || next + 8 > end) damaged("ZIP64 value missing");
        values[i] = get(record, next, 8);
        next += 8;
    }
    return values;
}

// Writes values into the slots of a header the same way: a slot that says
// ZIP64 keeps saying it and its value goes into the extended-information
// block; any other slot takes the value itself.
void write_slots(std::string& record, const Slots& slots, const std::array<std::uint64_t, 3>& values)
{
    const auto block = zip64_block(record, slots.extra_at, slots.extra_length);
    std::size_t next = block ? block->first : 0;
    const std::size_t end = block ? block->first + block->second : 0;
    const std::array<std::optional<std::size_t>, 3> where{slots.size, slots.compressed, slots.offset};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!where[i]) continue;
        // What the record already says decides where the value goes, not how large the value is.
        // The record therefore keeps its length, and no ZIP64 block is ever added or dropped. A
        // small value under a marked slot still goes into the block.
        if (get32(record, *where[i]) == SAYS_ZIP64) {
            if (!block || next + 8 > end) damaged("ZIP64 value missing");
            put(record, next, values[i], 8);
            next += 8;
        } else {
            // 0xFFFFFFFF itself is refused too, because a reader would take it for the marker and
            // look for a block.
            if (values[i] >= SAYS_ZIP64) damaged("value too large for its record");
            put(record, *where[i], values[i], 4);
        }
    }
}

// The extra field starts after the fixed part and the name: with an 8-byte name, at 46 + 8 = 54.
Slots central_slots(std::string_view record)
{
    return {CENTRAL_SIZE, CENTRAL_COMPRESSED, CENTRAL_OFFSET, CENTRAL_FIXED + get16(record, CENTRAL_NAME_LENGTH),
            get16(record, CENTRAL_EXTRA_LENGTH)};
}

Slots local_slots(std::string_view header)
{
    return {LOCAL_SIZE, LOCAL_COMPRESSED, std::nullopt, LOCAL_FIXED + get16(header, LOCAL_NAME_LENGTH),
            get16(header, LOCAL_EXTRA_LENGTH)};
}

// The settings of every deflated entry this writer makes.
const ZlibStream::Deflate ENTRY_DEFLATE{6, -15, 8, Z_DEFAULT_STRATEGY};

std::string deflate_raw(std::string_view data)
{
    ZlibStream deflater(ENTRY_DEFLATE);
    z_stream& stream = deflater.get();
    // Room for the worst case, left uninitialised: text compresses to a
    // fraction of it, and only what is written is touched.
    const uLong bound = deflateBound(&stream, static_cast<uLong>(data.size()));
    const std::unique_ptr<Bytef[]> room(new Bytef[bound]);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = room.get();
    stream.avail_out = static_cast<uInt>(bound);
    const int status = deflate(&stream, Z_FINISH);
    std::string out(reinterpret_cast<const char*>(room.get()), stream.total_out);
    if (status != Z_STREAM_END) damaged("compression failed");
    return out;
}

std::uint32_t crc_of(std::uint32_t crc, std::string_view data)
{
    return static_cast<std::uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Chunks handed over and not yet compressed, at most: the writer waits
// rather than hold more of the part than these.
constexpr std::size_t MOST_PENDING = 4;

} // namespace

ArchiveRecords read_records(const fs::path& path)
{
    const FileDescriptor file = open_file(path, FileAccess::Read);
    if (file.fd < 0) throw fs::filesystem_error("open", path, std::error_code(errno, std::generic_category()));
    return read_records(file);
}

ArchiveRecords read_records(const FileDescriptor& file)
{
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) throw fs::filesystem_error("stat", std::error_code(errno, std::generic_category()));
    const auto file_size = static_cast<std::uint64_t>(info.st_size);
    if (file_size < END_FIXED) damaged("no end record");

    // The end record: the last signature whose comment reaches the end.
    const std::size_t tail_length = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, END_FIXED + 0xFFFF));
    const std::string tail = read_at(file.fd, file_size - tail_length, tail_length);
    std::optional<std::size_t> end_at;
    for (std::size_t at = tail_length - END_FIXED + 1; at-- > 0;) {
        if (get32(tail, at) == END_SIGNATURE && at + END_FIXED + get16(tail, at + 20) == tail_length) {
            end_at = at;
            break;
        }
    }
    if (!end_at) damaged("no end record");
    const std::uint64_t end_offset = file_size - tail_length + *end_at;

    ArchiveRecords records;
    records.comment = tail.substr(*end_at + END_FIXED, get16(tail, *end_at + 20));
    records.end_raw = tail.substr(*end_at, END_FIXED);
    std::uint64_t count = get16(tail, *end_at + 10);
    std::uint64_t directory_size = get32(tail, *end_at + 12);
    std::uint64_t directory_offset = get32(tail, *end_at + 16);
    std::uint64_t directory_limit = end_offset;
    if (end_offset >= 20) {
        const std::string locator = read_at(file.fd, end_offset - 20, 20);
        if (get32(locator, 0) == ZIP64_LOCATOR_SIGNATURE) {
            const std::uint64_t zip64_offset = get(locator, 8, 8);
            if (zip64_offset + 56 > end_offset - 20) damaged("ZIP64 end record out of range");
            const std::string zip64 = read_at(file.fd, zip64_offset, 56);
            if (get32(zip64, 0) != ZIP64_END_SIGNATURE) damaged("ZIP64 end record missing");
            records.zip64 = true;
            // Its extensible data too, where it reaches no further than the
            // locator and is of a size a writer gives it.
            const std::uint64_t length = get(zip64, 4, 8);
            if (length >= 44 && length - 44 <= MAX_KEPT_END && zip64_offset + 12 + length <= end_offset - 20)
                records.zip64_end_raw = read_at(file.fd, zip64_offset, static_cast<std::size_t>(12 + length));
            records.zip64_locator_raw = locator;
            count = get(zip64, 32, 8);
            directory_size = get(zip64, 40, 8);
            directory_offset = get(zip64, 48, 8);
            directory_limit = zip64_offset;
        }
    }
    if (count > MAX_ENTRIES) damaged("too many entries");
    if (directory_offset > directory_limit || directory_size > directory_limit - directory_offset)
        damaged("central directory out of range");
    records.directory_end = directory_offset + directory_size;
    records.end_record = directory_limit;

    const std::string directory = read_at(file.fd, directory_offset, static_cast<std::size_t>(directory_size));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (get32(directory, at) != CENTRAL_SIGNATURE) damaged("central record missing");
        const std::size_t length = CENTRAL_FIXED + get16(directory, at + CENTRAL_NAME_LENGTH) +
                                   get16(directory, at + CENTRAL_EXTRA_LENGTH) +
                                   get16(directory, at + CENTRAL_COMMENT_LENGTH);
        if (at + length > directory.size()) damaged("central record truncated");
        CentralRecord record;
        record.raw = directory.substr(at, length);
        record.needed = get16(record.raw, CENTRAL_NEEDED);
        record.flags = get16(record.raw, CENTRAL_FLAGS);
        record.method = get16(record.raw, CENTRAL_METHOD);
        record.crc = get32(record.raw, CENTRAL_CRC);
        record.name = record.raw.substr(CENTRAL_FIXED, get16(record.raw, CENTRAL_NAME_LENGTH));
        const auto values = read_slots(record.raw, central_slots(record.raw));
        record.size = values[0];
        record.compressed = values[1];
        record.local_offset = values[2];
        records.entries.push_back(std::move(record));
        at += length;
    }

    // Each entry's local header, data and descriptor must lie before the
    // central directory and apart from every other entry's.
    for (CentralRecord& record : records.entries) {
        if (record.local_offset > directory_offset || directory_offset - record.local_offset < LOCAL_FIXED)
            damaged("local header out of range");
        const std::string fixed = read_at(file.fd, record.local_offset, LOCAL_FIXED);
        if (get32(fixed, 0) != LOCAL_SIGNATURE) damaged("local header missing");
        record.data_offset = record.local_offset + LOCAL_FIXED + get16(fixed, LOCAL_NAME_LENGTH) +
                             get16(fixed, LOCAL_EXTRA_LENGTH);
        if (record.data_offset > directory_offset || record.compressed > directory_offset - record.data_offset)
            damaged("entry data out of range");
        // A local header that names another entry is a lying header like a
        // wrong size: tools that unpack from the local headers would write
        // another file than the one checked, and a copy would carry it on.
        if (get16(fixed, LOCAL_NAME_LENGTH) != record.name.size() ||
            read_at(file.fd, record.local_offset + LOCAL_FIXED, record.name.size()) != record.name)
            damaged("local header names another entry");
        record.end = record.data_offset + record.compressed;
        if (record.flags & DESCRIPTOR_FLAG) {
            const bool wide = get32(record.raw, CENTRAL_SIZE) == SAYS_ZIP64 ||
                              get32(record.raw, CENTRAL_COMPRESSED) == SAYS_ZIP64;
            std::uint64_t length = wide ? 20 : 12;
            if (record.end + 4 <= directory_offset && get32(read_at(file.fd, record.end, 4), 0) == DESCRIPTOR_SIGNATURE)
                length += 4;
            if (length > directory_offset - record.end) damaged("data descriptor out of range");
            record.end += length;
        }
    }
    std::vector<const CentralRecord*> by_offset;
    for (const CentralRecord& record : records.entries) by_offset.push_back(&record);
    std::sort(by_offset.begin(), by_offset.end(),
              [](const CentralRecord* a, const CentralRecord* b) { return a->local_offset < b->local_offset; });
    for (std::size_t i = 1; i < by_offset.size(); ++i)
        if (by_offset[i]->local_offset < by_offset[i - 1]->end) damaged("entries overlap");
    return records;
}

// Keeps a reference to `records`, which must outlive this object. Opening the target fails if the
// file exists, and as a throwing constructor runs no destructor, that existing file is not
// removed.
RecordCopy::RecordCopy(const fs::path& source, const ArchiveRecords& records, const fs::path& target)
    : records_(records), target_path_(target)
{
    source_ = open_file(source, FileAccess::Read);
    if (source_.fd < 0) throw fs::filesystem_error("open", source, std::error_code(errno, std::generic_category()));
    target_ = open_file(target, FileAccess::CreateNew);
    if (target_.fd < 0) throw fs::filesystem_error("create", target, std::error_code(errno, std::generic_category()));
}

RecordCopy::RecordCopy(const FileDescriptor& source, const ArchiveRecords& records, const fs::path& target)
    : records_(records), target_path_(target)
{
    source_ = FileDescriptor(::fcntl(source.fd, F_DUPFD_CLOEXEC, 0));
    if (source_.fd < 0) throw fs::filesystem_error("dup", std::error_code(errno, std::generic_category()));
    target_ = open_file(target, FileAccess::CreateNew);
    if (target_.fd < 0) throw fs::filesystem_error("create", target, std::error_code(errno, std::generic_category()));
}

// Anything short of a completed finish(), an exception included, closes and deletes the partial
// target.
RecordCopy::~RecordCopy()
{
    if (finished_) return;
    if (target_.fd >= 0) ::close(target_.release());
    remove_file_quietly(target_path_);
}

// All output passes through here, so `offset_` equals the position in the target and can be
// stamped into records. It moves on only after every byte went out, with partial writes continued.
void RecordCopy::write(std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(target_.fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0)
            throw fs::filesystem_error("write", target_path_, std::error_code(errno, std::generic_category()));
        done += static_cast<std::size_t>(wrote);
    }
    offset_ += bytes.size();
}

void RecordCopy::copy(std::size_t index)
{
    const CentralRecord& record = records_.entries.at(index);
    std::string central = record.raw;
    // The sizes go back unchanged; only the offset differs. It must be taken before the loop
    // below, as write() advances `offset_`.
    write_slots(central, central_slots(central), {record.size, record.compressed, offset_});
    constexpr std::uint64_t CHUNK = 1 << 20;
    // Goes through the entry in pieces of at most 1 MiB, so memory use does not grow with its
    // size: 2.5 MiB takes reads of 1, 1 and 0.5 MiB.
    for (std::uint64_t at = record.local_offset; at < record.end; at += CHUNK)
        write(read_at(source_.fd, at, static_cast<std::size_t>(std::min(CHUNK, record.end - at))));
    central_.push_back(std::move(central));
}

RecordCopy::Packed RecordCopy::pack(std::string_view data, bool deflate)
{
    Packed packed;
    packed.deflated = deflate;
    packed.stored = deflate ? deflate_raw(data) : std::string(data);
    packed.crc = crc_of(0, data);
    packed.size = data.size();
    return packed;
}

PackStream::PackStream(bool deflate) : deflate_(deflate)
{
    packed_.deflated = deflate;
    worker_ = std::thread([this] { run(); });
}

PackStream::~PackStream()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        closing_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

std::string PackStream::buffer()
{
    const std::lock_guard lock(mutex_);
    if (spare_.empty()) return {};
    std::string out = std::move(spare_.back());
    spare_.pop_back();
    out.clear();
    return out;
}

void PackStream::feed(std::string chunk)
{
    if (chunk.empty()) return;
    fed_ += chunk.size();
    // The checksum here, so that the thread does no more than deflate.
    crc_ = crc_of(crc_, chunk);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pending_.size() < MOST_PENDING || done_; });
    if (done_) return; // it failed: finish() says so
    pending_.push_back(std::move(chunk));
    lock.unlock();
    changed_.notify_all();
}

RecordCopy::Packed PackStream::finish()
{
    std::unique_lock lock(mutex_);
    closing_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return done_; });
    if (failure_) std::rethrow_exception(failure_);
    packed_.crc = crc_;
    return std::move(packed_);
}

void PackStream::run()
{
    try {
        std::optional<ZlibStream> deflater;
        if (deflate_) deflater.emplace(ENTRY_DEFLATE);
        constexpr std::size_t ROOM = 1 << 18;
        const std::unique_ptr<Bytef[]> room(new Bytef[ROOM]);
        // Deflates `data` on, finishing the stream with `flush` Z_FINISH.
        const auto compress = [&](std::string_view data, int flush) {
            z_stream& stream = deflater->get();
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
            stream.avail_in = static_cast<uInt>(data.size());
            for (;;) {
                stream.next_out = room.get();
                stream.avail_out = static_cast<uInt>(ROOM);
                const int status = ::deflate(&stream, flush);
                if (status == Z_STREAM_ERROR) damaged("compression failed");
                packed_.stored.append(reinterpret_cast<const char*>(room.get()), ROOM - stream.avail_out);
                if (flush == Z_FINISH ? status == Z_STREAM_END : stream.avail_out != 0) break;
            }
        };
        bool wanted = true;
        for (;;) {
            std::string chunk;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return !pending_.empty() || closing_; });
                wanted = !stopping_;
                if (!wanted || pending_.empty()) break; // stopped, or closing with everything compressed
                chunk = std::move(pending_.front());
                pending_.pop_front();
            }
            changed_.notify_all();
            packed_.size += chunk.size();
            if (deflate_)
                compress(chunk, Z_NO_FLUSH);
            else
                packed_.stored.append(chunk);
            const std::lock_guard lock(mutex_);
            if (spare_.size() <= MOST_PENDING) spare_.push_back(std::move(chunk));
        }
        if (deflate_ && wanted) compress({}, Z_FINISH);
    } catch (...) {
        const std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
    }
    {
        const std::lock_guard lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
}

// Any source method other than 0 leads to deflate, so an entry compressed in another way comes out
// as method 8.
void RecordCopy::replace(std::size_t index, std::string_view data) { replace(index, pack(data, compressed(index))); }

void RecordCopy::replace(std::size_t index, const Packed& packed)
{
    const CentralRecord& record = records_.entries.at(index);
    const bool deflated = packed.deflated;
    const std::string& stored = packed.stored;
    const std::uint32_t crc = packed.crc;
    const std::uint16_t method = deflated ? 8 : 0;
    // The sizes are known now: no data descriptor follows the data.
    const auto flags = static_cast<std::uint16_t>(record.flags & ~DESCRIPTOR_FLAG);

    // Takes the fixed part plus the name and extra field up to `data_offset`, so the local header
    // keeps its own extra field rather than the central record's.
    const std::string fixed = read_at(source_.fd, record.local_offset, LOCAL_FIXED);
    std::string local = fixed + read_at(source_.fd, record.local_offset + LOCAL_FIXED,
                                        static_cast<std::size_t>(record.data_offset - record.local_offset - LOCAL_FIXED));
    put(local, LOCAL_FLAGS, flags, 2);
    put(local, LOCAL_METHOD, method, 2);
    put(local, LOCAL_CRC, crc, 4);
    // The third value is a placeholder: local_slots() names no offset slot, so it is skipped.
    write_slots(local, local_slots(local), {packed.size, stored.size(), 0});

    std::string central = record.raw;
    put(central, CENTRAL_FLAGS, flags, 2);
    put(central, CENTRAL_METHOD, method, 2);
    put(central, CENTRAL_CRC, crc, 4);
    // Both headers are complete before the first write. A size that does not fit its slot
    // therefore throws before any byte of this entry goes out, and `offset_` still points at where
    // its local header will start.
    write_slots(central, central_slots(central), {packed.size, stored.size(), offset_});

    write(local);
    write(stored);
    central_.push_back(std::move(central));
}

void RecordCopy::add_stored(std::string_view name, std::string_view data, std::optional<std::size_t> dated)
{
    const auto crc = static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(data.data()),
                                                      static_cast<uInt>(data.size())));
    // Time and date of the source's entry (both in DOS form), or 1980-01-01.
    std::uint32_t when = 0x00210000;
    // Bytes 12 to 15 of a central record hold time and date. In the default 0x00210000 the upper
    // half is the date: 0x21 = 33 = 1 * 32 + 1, month 1 and day 1 of year 0, counted from 1980;
    // the time is 0.
    if (dated) when = get32(records_.entries.at(*dated).raw, 12);
    // Builds either header from the fields they share, in stored order: 30 bytes plus the name for
    // the local one, 46 plus the name for the central one, which adds the maker version, comment
    // length, disk, attributes and offset.
    const auto fixed = [&](std::uint32_t signature, bool central) {
        std::string out = bytes_of(signature, 4);
        if (central) out += bytes_of(20, 2);                  // made by: MS-DOS, 2.0
        out += bytes_of(10, 2) + bytes_of(0, 2) + bytes_of(0, 2); // needed 1.0, no flags, stored
        out += bytes_of(when, 4) + bytes_of(crc, 4) + bytes_of(data.size(), 4) + bytes_of(data.size(), 4);
        out += bytes_of(name.size(), 2) + bytes_of(0, 2);
        if (central) out += bytes_of(0, 2) + bytes_of(0, 2) + bytes_of(0, 2) + bytes_of(0, 4) + bytes_of(offset_, 4);
        return out + std::string(name);
    };
    // Built before the writes because the lambda reads `offset_` at the time of the call;
    // afterwards it would point past the entry.
    std::string central = fixed(CENTRAL_SIGNATURE, true);
    write(fixed(LOCAL_SIGNATURE, false));
    write(data);
    central_.push_back(std::move(central));
}

std::string RecordCopy::original(std::size_t index) const
{
    const CentralRecord& record = records_.entries.at(index);
    return read_at(source_.fd, record.local_offset, static_cast<std::size_t>(record.end - record.local_offset));
}

void RecordCopy::copy_original(std::string_view expected, std::string_view local, std::string central)
{
    // The order matters: the size test comes first so that the fields can be read, and the three
    // variable lengths must add up to the record exactly, with nothing left over.
    if (central.size() < CENTRAL_FIXED || get32(central, 0) != CENTRAL_SIGNATURE ||
        central.size() != CENTRAL_FIXED + get16(central, CENTRAL_NAME_LENGTH) + get16(central, CENTRAL_EXTRA_LENGTH) +
                               get16(central, CENTRAL_COMMENT_LENGTH))
        damaged("kept central record malformed");
    const std::string_view name = std::string_view(central).substr(CENTRAL_FIXED, get16(central, CENTRAL_NAME_LENGTH));
    if (name != expected) damaged("kept record names another entry");
    if (local.size() < LOCAL_FIXED || get32(local, 0) != LOCAL_SIGNATURE ||
        get16(local, LOCAL_NAME_LENGTH) != name.size() || local.substr(LOCAL_FIXED, name.size()) != name)
        damaged("kept local header malformed");
    const auto values = read_slots(central, central_slots(central));
    const std::uint64_t header = LOCAL_FIXED + get16(local, LOCAL_NAME_LENGTH) + get16(local, LOCAL_EXTRA_LENGTH);
    // `local` must hold its header and all compressed bytes the central record declares. More is
    // accepted, as a data descriptor may follow. Subtracting after the first test avoids wrapping.
    if (header > local.size() || values[1] > local.size() - header) damaged("kept entry shorter than its record");
    write_slots(central, central_slots(central), {values[0], values[1], offset_});
    write(local);
    central_.push_back(std::move(central));
}

void RecordCopy::finish()
{
    const std::uint64_t directory_offset = offset_;
    for (const std::string& central : central_) write(central);
    const std::uint64_t directory_size = offset_ - directory_offset;
    const std::uint64_t count = central_.size();
    // The end records as the source wrote them (its versions, its disk
    // numbers, its extensible data), with this copy's counts and places.
    if (records_.zip64) {
        const std::uint64_t zip64_offset = offset_;
        std::string zip64 = records_.zip64_end_raw;
        if (zip64.size() < 56)
            zip64 = bytes_of(ZIP64_END_SIGNATURE, 4) + bytes_of(44, 8) + bytes_of(45, 2) + bytes_of(45, 2) +
                    std::string(44, '\0');
        put(zip64, 24, count, 8);
        put(zip64, 32, count, 8);
        put(zip64, 40, directory_size, 8);
        put(zip64, 48, directory_offset, 8);
        write(zip64);
        std::string locator = records_.zip64_locator_raw;
        if (locator.size() != 20) locator = bytes_of(ZIP64_LOCATOR_SIGNATURE, 4) + bytes_of(0, 4) + bytes_of(0, 8) + bytes_of(1, 4);
        put(locator, 8, zip64_offset, 8);
        write(locator);
    }
    std::string end = records_.end_raw;
    if (end.size() != END_FIXED) end = bytes_of(END_SIGNATURE, 4) + std::string(END_FIXED - 4, '\0');
    // A field too small for its value says ZIP64; in a ZIP64 archive, one
    // the source marked so though its value fitted stays marked.
    const auto narrow = [&](std::size_t at, std::size_t width, std::uint64_t value) {
        const std::uint64_t limit = width == 2 ? 0xFFFF : SAYS_ZIP64;
        const bool marked = records_.zip64 && get(end, at, width) == limit;
        put(end, at, marked ? limit : std::min(value, limit), width);
    };
    narrow(8, 2, count);
    narrow(10, 2, count);
    narrow(12, 4, directory_size);
    narrow(16, 4, directory_offset);
    put(end, 20, records_.comment.size(), 2);
    write(end + records_.comment);
    if (::close(target_.release()) != 0)
        throw fs::filesystem_error("close", target_path_, std::error_code(errno, std::generic_category()));
    finished_ = true;
}

} // namespace vorlin
