#include "service/service.h"

#include "core/file_descriptor.h"
#include "core/work_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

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

bool same_file(const struct stat& file, std::uint64_t device, std::uint64_t inode)
{
    return std::uint64_t(file.st_dev) == device && std::uint64_t(file.st_ino) == inode;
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

std::string claim_file_name(const std::string& name)
{
    // FNV-1a, 64 bits: the same for a name wherever it is computed.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(".vorlin-claim-") + hex;
}

std::optional<ClaimedName> ClaimedName::take(const fs::path& work, const fs::path& target)
{
    const fs::path claim = target.parent_path() / claim_file_name(target.filename().string());
    // One empty file of the work folder is linked as each claim it makes: a
    // claim either holds that file or does not exist, and a run killed at
    // any moment leaves a record that finds it.
    const fs::path placeholder = work / "claim";
    struct stat own {};
    if (::lstat(placeholder.c_str(), &own) != 0) {
        const FileDescriptor made = open_file(placeholder, FileAccess::CreateNew);
        if (made.fd < 0 || ::fstat(made.fd, &own) != 0) fail(errno);
    }
    std::optional<ClaimedName> taken;
    record_claim(work, {claim.filename().string(), std::uint64_t(own.st_dev), std::uint64_t(own.st_ino)});
    if (publish_calls().link(placeholder.c_str(), claim.c_str()) == 0) {
        taken.emplace(ClaimedName(target, claim, std::uint64_t(own.st_dev), std::uint64_t(own.st_ino)));
    } else if (errno == EEXIST) {
        return std::nullopt;
    } else if (!unsupported(errno)) {
        fail(errno);
    } else {
        // No links here (FAT and exFAT sticks, many shares): the claim is a
        // file of its own, recorded once made.
        const FileDescriptor made = open_file(claim, FileAccess::CreateNew);
        if (made.fd < 0 && errno == EEXIST) return std::nullopt;
        struct stat held {};
        if (made.fd < 0 || ::fstat(made.fd, &held) != 0) {
            const int error = errno;
            if (made.fd >= 0) remove_file_quietly(claim);
            fail(error);
        }
        taken.emplace(ClaimedName(target, claim, std::uint64_t(held.st_dev), std::uint64_t(held.st_ino)));
        record_claim(work, {claim.filename().string(), taken->device_, taken->inode_});
    }
    // A run that published under this name lets its claim go only after:
    // a name that exists now is not ours to take.
    std::error_code error;
    if (fs::exists(fs::symlink_status(target, error))) return std::nullopt;
    return taken;
}

ClaimedName::ClaimedName(ClaimedName&& other) noexcept
    : target_(std::move(other.target_)), claim_(std::move(other.claim_)), device_(other.device_),
      inode_(other.inode_), released_(other.released_)
{
    other.released_ = true;
}

ClaimedName::~ClaimedName() { release(); }

void ClaimedName::release() noexcept
{
    if (released_) return;
    released_ = true;
    struct stat file {};
    if (::lstat(claim_.c_str(), &file) == 0 && S_ISREG(file.st_mode) && same_file(file, device_, inode_))
        ::unlink(claim_.c_str());
}

void ClaimedName::publish(const fs::path& output, const CancelPredicate& cancel)
{
    vorlin::publish(output, target_, cancel);
    release();
}

} // namespace vorlin
