#include "core/file_descriptor.h"

#include <fcntl.h>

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

void remove_file_quietly(const std::filesystem::path& path) noexcept
{
#ifdef _WIN32
    ::_wunlink(path.c_str());
#else
    ::unlink(path.c_str());
#endif
}

} // namespace vorlin
