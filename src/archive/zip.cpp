#include "archive/zip.h"

#include "core/file_descriptor.h"

#include <zip.h>

#include <mutex>

#include <algorithm>
#include <array>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <system_error>

namespace vorlin {
namespace {

// libzip's first opening of an archive in a process fills in two tables of
// its own without a lock: a thread that opens an archive while another fills
// them in may see the first and not the second, and is given a read-only
// archive where it asked for a new one. That first opening is made here,
// once, before any archive of ours is opened.
void ready_libzip()
{
    static std::once_flag once;
    std::call_once(once, [] {
        zip_error_t error;
        zip_error_init(&error);
        if (zip_source_t* empty = zip_source_buffer_create(nullptr, 0, 0, &error)) {
            if (zip_t* archive = zip_open_from_source(empty, 0, &error))
                zip_discard(archive);
            else
                zip_source_free(empty);
        }
        zip_error_fini(&error);
    });
}

[[noreturn]] void throw_open_error(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw ArchiveError(message);
}

// Whether the file can be opened at all is the file system's question, asked
// before libzip, which also reports some damaged archives as "no such file".
void probe_readable(const std::filesystem::path& path)
{
    if (open_file(path, FileAccess::Read).fd < 0)
        throw std::filesystem::filesystem_error("open", path, std::error_code(errno, std::generic_category()));
}

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

} // namespace

void ZipCloser::operator()(zip* archive) const { zip_discard(archive); }

ZipReader::ZipReader(const std::filesystem::path& path) : path_(path)
{
    probe_readable(path);
    int code = 0;
    ready_libzip();
    zip_t* opened = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!opened) throw_open_error(code);
    archive_.reset(opened);
    // libzip takes an empty file for an empty archive; the smallest real
    // archive has 22 bytes.
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) == 0 && !ec) throw ArchiveError("empty file is not a ZIP archive");
    list_entries();
}

ZipReader::ZipReader(const FileDescriptor& source, const std::filesystem::path& path) : path_(path)
{
    struct stat info {};
    if (::fstat(source.fd, &info) != 0)
        throw std::filesystem::filesystem_error("stat", path, std::error_code(errno, std::generic_category()));
    if (info.st_size == 0) throw ArchiveError("empty file is not a ZIP archive");
    FileDescriptor copy(::fcntl(source.fd, F_DUPFD_CLOEXEC, 0));
    if (copy.fd < 0) throw std::filesystem::filesystem_error("dup", path, std::error_code(errno, std::generic_category()));
    int code = 0;
    ready_libzip();
    zip_t* opened = zip_fdopen(copy.fd, ZIP_RDONLY, &code);
    if (!opened) throw_open_error(code);
    copy.release(); // libzip's now: closed with the archive
    archive_.reset(opened);
    list_entries();
}

void ZipReader::list_entries()
{
    zip_t* opened = archive_.get();
    const zip_int64_t count = zip_get_num_entries(opened, 0);
    if (count < 0) throw ArchiveError(zip_strerror(opened));
    entries_.reserve(static_cast<std::size_t>(count));
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(opened, i, ZIP_FL_ENC_RAW, &st) != 0) throw ArchiveError(zip_strerror(opened));
        ZipEntry entry;
        entry.name = st.name ? st.name : "";
        entry.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        // libzip derives the encryption method from bit 0 of the flags.
        entry.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        entry.index = i;
        entries_.push_back(std::move(entry));
    }
}

const ZipEntry* ZipReader::find(std::string_view name) const
{
    for (const ZipEntry& entry : entries_)
        if (entry.name == name) return &entry;
    return nullptr;
}

void ZipReader::read(const ZipEntry& entry, const std::function<void(std::string_view)>& sink) const
{
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive_.get(), entry.index, 0));
    if (!file) throw ArchiveError(zip_strerror(archive_.get()));

    std::array<char, 64 * 1024> buffer;
    std::uint64_t remaining = entry.size;
    while (remaining > 0) {
        const auto want = static_cast<zip_uint64_t>(std::min<std::uint64_t>(remaining, buffer.size()));
        const zip_int64_t got = zip_fread(file.get(), buffer.data(), want);
        if (got < 0) throw ArchiveError(zip_file_strerror(file.get()));
        if (got == 0) throw ArchiveError("entry data shorter than declared");
        sink(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        remaining -= static_cast<std::uint64_t>(got);
    }
    // One more read must report the end: only then does libzip compare the
    // checksum, and any further byte means the data is longer than declared.
    char extra;
    const zip_int64_t tail = zip_fread(file.get(), &extra, 1);
    if (tail < 0) throw ArchiveError(zip_file_strerror(file.get()));
    if (tail > 0) throw ArchiveError("entry data longer than declared");
    if (zip_fclose(file.release()) != 0) throw ArchiveError("entry could not be closed");
}

std::string ZipReader::read(const ZipEntry& entry) const
{
    std::string data;
    read(entry, [&](std::string_view chunk) { data.append(chunk); });
    return data;
}

EntryRecord ZipReader::record(const ZipEntry& entry) const
{
    zip_t* za = archive_.get();
    EntryRecord record;
    record.name = entry.name;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, entry.index, 0, &st) != 0) throw ArchiveError(zip_strerror(za));
    if (st.valid & ZIP_STAT_MTIME) record.mtime = st.mtime;
    if (st.valid & ZIP_STAT_COMP_METHOD) record.method = static_cast<std::int32_t>(st.comp_method);
    for (const zip_flags_t where : {ZIP_FL_CENTRAL, ZIP_FL_LOCAL}) {
        const zip_int16_t count = zip_file_extra_fields_count(za, entry.index, where);
        if (count < 0) throw ArchiveError(zip_strerror(za));
        for (zip_uint16_t i = 0; i < static_cast<zip_uint16_t>(count); ++i) {
            zip_uint16_t id = 0;
            zip_uint16_t length = 0;
            const zip_uint8_t* data = zip_file_extra_field_get(za, entry.index, i, &id, &length, where);
            if (!data && length > 0) throw ArchiveError(zip_strerror(za));
            record.extra.push_back({id, std::string(reinterpret_cast<const char*>(data), length), where == ZIP_FL_CENTRAL});
        }
    }
    zip_uint32_t comment_length = 0;
    if (const char* comment = zip_file_get_comment(za, entry.index, &comment_length, ZIP_FL_ENC_RAW))
        record.comment.assign(comment, comment_length);
    if (zip_file_get_external_attributes(za, entry.index, 0, &record.opsys, &record.attributes) != 0)
        throw ArchiveError(zip_strerror(za));
    return record;
}

struct ZipWriter::LazyEntry {
    std::function<std::string()> produce;
    std::function<void()> done;
    std::exception_ptr* failure = nullptr;
    std::string data;
    std::size_t position = 0;
    zip_error_t error;
};

namespace {

// libzip asks for an entry's data only while it writes the archive, entry
// after entry; the data is made on OPEN and dropped on CLOSE. Exceptions
// cannot cross libzip, so they are kept and the write is failed.
zip_int64_t lazy_source(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto& entry = *static_cast<ZipWriter::LazyEntry*>(user);
    try {
        switch (command) {
        case ZIP_SOURCE_OPEN:
            entry.data = entry.produce();
            entry.position = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const auto n = std::min<std::size_t>(static_cast<std::size_t>(length), entry.data.size() - entry.position);
            std::memcpy(data, entry.data.data() + entry.position, n);
            entry.position += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
            entry.data = std::string();
            if (entry.done) entry.done();
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&entry.error, data, length);
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&entry.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    } catch (...) {
        if (!*entry.failure) *entry.failure = std::current_exception();
        zip_error_set(&entry.error, ZIP_ER_INTERNAL, 0);
        return -1;
    }
}

} // namespace

ZipWriter::ZipWriter(const std::filesystem::path& path) : path_(path)
{
    int code = 0;
    ready_libzip();
    archive_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
    if (!archive_) {
        if (code == ZIP_ER_EXISTS)
            throw std::filesystem::filesystem_error("create", path, std::make_error_code(std::errc::file_exists));
        throw std::filesystem::filesystem_error("create", path, std::error_code(errno, std::generic_category()));
    }
}

ZipWriter::~ZipWriter()
{
    if (archive_) zip_discard(archive_);
    for (const auto& entry : lazy_) zip_error_fini(&entry->error);
}

void ZipWriter::add(std::string_view name, std::string data)
{
    const std::string& kept = buffers_.emplace_back(std::move(data));
    zip_source_t* source = zip_source_buffer(archive_, kept.data(), kept.size(), 0);
    if (!source) throw ArchiveError(zip_strerror(archive_));
    const std::string entry_name(name);
    const zip_int64_t index = zip_file_add(archive_, entry_name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        throw ArchiveError(zip_strerror(archive_));
    }
    // Level 6: libzip's default is the slowest level, and these are packages
    // the program makes itself (copied entries keep the default instead).
    if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) != 0)
        throw ArchiveError(zip_strerror(archive_));
}

void ZipWriter::add(const EntryRecord& record, std::function<std::string()> produce, std::function<void()> done)
{
    auto& entry = *lazy_.emplace_back(std::make_unique<LazyEntry>());
    entry.produce = std::move(produce);
    entry.done = std::move(done);
    entry.failure = &failure_;
    zip_error_init(&entry.error);

    zip_source_t* source = zip_source_function(archive_, lazy_source, &entry);
    if (!source) throw ArchiveError(zip_strerror(archive_));
    const zip_int64_t added = zip_file_add(archive_, record.name.c_str(), source, ZIP_FL_ENC_RAW);
    if (added < 0) {
        zip_source_free(source);
        throw ArchiveError(zip_strerror(archive_));
    }
    const auto index = static_cast<zip_uint64_t>(added);
    bool ok = zip_set_file_compression(archive_, index, record.method, 0) == 0 &&
              zip_file_set_mtime(archive_, index, record.mtime, 0) == 0 &&
              zip_file_set_external_attributes(archive_, index, 0, record.opsys, record.attributes) == 0;
    if (ok && !record.comment.empty())
        ok = zip_file_set_comment(archive_, index, record.comment.data(),
                                  static_cast<zip_uint16_t>(record.comment.size()), ZIP_FL_ENC_RAW) == 0;
    for (const ExtraField& field : record.extra) {
        if (!ok) break;
        ok = zip_file_extra_field_set(archive_, index, field.id, ZIP_EXTRA_FIELD_NEW,
                                      reinterpret_cast<const zip_uint8_t*>(field.data.data()),
                                      static_cast<zip_uint16_t>(field.data.size()),
                                      field.central ? ZIP_FL_CENTRAL : ZIP_FL_LOCAL) == 0;
    }
    if (!ok) throw ArchiveError(zip_strerror(archive_));
}

void ZipWriter::close()
{
    if (zip_close(archive_) != 0) {
        if (failure_) {
            zip_discard(archive_);
            archive_ = nullptr;
            std::rethrow_exception(failure_);
        }
        const int system = zip_error_code_system(zip_get_error(archive_));
        const std::string message = zip_strerror(archive_);
        zip_discard(archive_);
        archive_ = nullptr;
        if (system != 0)
            throw std::filesystem::filesystem_error(message, path_, std::error_code(system, std::generic_category()));
        throw ArchiveError(message);
    }
    archive_ = nullptr;
    buffers_.clear();
}

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::string> entry_name(std::string_view folder, std::string_view reference)
{
    std::string decoded;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        if (reference[i] == '%' && i + 2 < reference.size() && hex_value(reference[i + 1]) >= 0 &&
            hex_value(reference[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_value(reference[i + 1]) * 16 + hex_value(reference[i + 2]));
            i += 2;
        } else {
            decoded += reference[i];
        }
    }
    const std::string path = decoded.starts_with('/') ? decoded : std::string(folder) + decoded;
    std::vector<std::string> segments;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string segment = path.substr(start, end - start);
        if (segment == "..") {
            if (segments.empty()) return std::nullopt;
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    if (segments.empty()) return std::nullopt;
    std::string name;
    for (const std::string& segment : segments) name += (name.empty() ? "" : "/") + segment;
    return name;
}

} // namespace vorlin
