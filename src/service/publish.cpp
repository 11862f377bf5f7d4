#include "service/service.h"

#include "core/file_descriptor.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace vorlin {
namespace {

constexpr const char* TAKEN = "El destino acaba de crearse. Elige otro nombre.";

// The file system has no such operation here: try the next way.
bool unsupported(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS || error == EXDEV ||
           error == EMLINK || error == EINVAL;
}

[[noreturn]] void fail(int error)
{
    switch (error) {
    case EEXIST:
        throw TargetTaken(TAKEN);
    case EROFS:
        throw ConversionError("No se pudo guardar: el disco de destino es de solo lectura.");
    case ENOSPC:
    case EDQUOT:
        throw ConversionError("No se pudo guardar: no queda espacio en el disco de destino.");
    case EACCES:
    case EPERM:
        throw ConversionError("No se pudo guardar: no tienes permiso para escribir en la carpeta de destino.");
    default:
        throw ConversionError("No se pudo guardar el resultado en la carpeta de destino.");
    }
}

// The copy: the target is created exclusively (so an existing file is never
// touched), written whole and flushed; on any failure or cancellation it is
// removed again.
void copy_exclusive(const fs::path& output, const fs::path& target, const CancelPredicate& cancel)
{
    const FileDescriptor in = open_file(output, FileAccess::Read);
    if (in.fd < 0) fail(errno);
    FileDescriptor out = open_file(target, FileAccess::CreateNew);
    if (out.fd < 0) fail(errno);
    try {
        std::array<char, 1 << 16> buffer;
        while (true) {
            check_cancel(cancel);
            const ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) fail(errno);
            if (got == 0) break;
            for (std::size_t done = 0; done < static_cast<std::size_t>(got);) {
                const long wrote = publish_calls().write(out.fd, buffer.data() + done, static_cast<std::size_t>(got) - done);
                if (wrote < 0 && errno == EINTR) continue;
                if (wrote <= 0) fail(wrote < 0 ? errno : ENOSPC);
                done += static_cast<std::size_t>(wrote);
            }
        }
        if (::fsync(out.fd) != 0 && errno != EINVAL && errno != EROFS) fail(errno);
        if (::close(out.release()) != 0) fail(errno);
    } catch (...) {
        remove_file_quietly(target);
        throw;
    }
}

} // namespace

PublishCalls& publish_calls()
{
    static PublishCalls calls{
        [](const char* from, const char* to) { return ::link(from, to); },
        [](const char* from, const char* to) { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); },
        [](int fd, const void* data, std::size_t size) { return static_cast<long>(::write(fd, data, size)); },
    };
    return calls;
}

void publish(const fs::path& output, const fs::path& target, const CancelPredicate& cancel)
{
    check_cancel(cancel);
    if (publish_calls().link(output.c_str(), target.c_str()) == 0) return;
    if (!unsupported(errno)) fail(errno);
    check_cancel(cancel);
    if (publish_calls().rename_noreplace(output.c_str(), target.c_str()) == 0) return;
    if (!unsupported(errno)) fail(errno);
    copy_exclusive(output, target, cancel);
}

} // namespace vorlin
