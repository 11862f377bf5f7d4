#include "core/file_descriptor.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#ifdef _WIN32
#include <io.h>
#endif

namespace vorlin {

FileDescriptor open_file(const std::filesystem::path& path, FileAccess access)
{
#ifdef _WIN32
    const int flags = access == FileAccess::Read ? _O_RDONLY : _O_WRONLY | _O_CREAT | _O_EXCL;
    return FileDescriptor(::_wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE));
#else
    if (access == FileAccess::Read) return FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return FileDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
#endif
}

int write_bytes(int fd, std::string_view bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
#ifdef _WIN32
        const long wrote =
            ::_write(fd, bytes.data() + done, unsigned(std::min<std::size_t>(bytes.size() - done, 1u << 30)));
#else
        const long wrote = long(::write(fd, bytes.data() + done, bytes.size() - done));
#endif
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return wrote < 0 ? errno : ENOSPC;
        done += std::size_t(wrote);
    }
    return 0;
}

int close_file(FileDescriptor& file)
{
    return ::close(file.release()) == 0 ? 0 : errno;
}

int write_whole_file(const std::filesystem::path& path, std::string_view bytes)
{
#ifdef _WIN32
    FileDescriptor out(::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                                _S_IREAD | _S_IWRITE));
#else
    FileDescriptor out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
#endif
    if (out.fd < 0) return errno;
    int error = write_bytes(out.fd, bytes);
    if (const int closed = close_file(out); error == 0) error = closed;
    if (error != 0) remove_file_quietly(path);
    return error;
}

void remove_file_quietly(const std::filesystem::path& path) noexcept
{
#ifdef _WIN32
    ::_wunlink(path.c_str());
#else
    ::unlink(path.c_str());
#endif
}

} // namespace vorlin
