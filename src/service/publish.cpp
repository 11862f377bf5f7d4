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
constexpr const char* NAME_TOO_LONG =
    "El nombre del resultado es demasiado largo para el sistema de archivos. Usa un nombre más corto.";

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
        throw DiskRefusal(error, Disk::Destination, std::generic_category().message(error));
    case ENAMETOOLONG:
        throw ConversionError(NAME_TOO_LONG);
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

namespace {

// Writes `token` into the new file `out` and closes it: 0, or the errno of
// what failed.
int write_and_close(FileDescriptor& out, const std::string& token)
{
    int error = 0;
    for (std::size_t done = 0; done < token.size() && error == 0;) {
        const long wrote = publish_calls().write(out.fd, token.data() + done, token.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0)
            error = wrote < 0 ? errno : ENOSPC;
        else
            done += static_cast<std::size_t>(wrote);
    }
    if (::close(out.release()) != 0 && error == 0) error = errno;
    return error;
}

// Writes `token` to a new file at `path` (whatever stood there goes first).
void write_token(const fs::path& path, const std::string& token)
{
    remove_file_quietly(path);
    FileDescriptor out = open_file(path, FileAccess::CreateNew);
    if (out.fd < 0) fail(errno);
    if (const int error = write_and_close(out, token)) fail(error);
}

// What one way of making a claim came to; any other failure throws.
enum class Claiming { Made, Taken, Unsupported };

Claiming claiming(int result)
{
    if (result == 0) return Claiming::Made;
    const int error = errno;
    if (error == EEXIST) return Claiming::Taken;
    if (unsupported(error)) return Claiming::Unsupported;
    fail(error);
}

// Where the file system has neither links nor a rename that refuses to
// replace: the claim is made exclusively, then filled in (a run killed in
// between leaves an empty claim, which nobody removes).
Claiming claim_exclusively(const fs::path& claim, const std::string& token)
{
    FileDescriptor made = open_file(claim, FileAccess::CreateNew);
    if (made.fd < 0 && errno == EEXIST) return Claiming::Taken;
    if (made.fd < 0) fail(errno);
    if (const int error = write_and_close(made, token)) {
        remove_file_quietly(claim); // ours alone: made exclusively just now
        fail(error);
    }
    return Claiming::Made;
}

} // namespace

std::optional<ClaimedName> ClaimedName::take(const fs::path& work, const fs::path& target)
{
    const fs::path claim = target.parent_path() / claim_file_name(target.filename().string());
    const std::string token = work.filename().string();
    // Recorded first: a run killed at any moment leaves a record that finds
    // its claim.
    record_claim(work, {claim.filename().string(), token});
    // A claim appears whole or not at all: a file of the work folder holding
    // the token, linked (or, without links, renamed) under the claim's name,
    // never over anything.
    const fs::path placeholder = work / "claim";
    if (!claim_holds(placeholder, token)) write_token(placeholder, token);
    Claiming made = claiming(publish_calls().link(placeholder.c_str(), claim.c_str()));
    // A link retried by a network file system may say EEXIST for itself.
    if (made == Claiming::Taken && claim_holds(claim, token)) made = Claiming::Made;
    if (made == Claiming::Unsupported) {
        // No links here (FAT and exFAT sticks, many shares).
        const fs::path draft = work / "claim.draft";
        write_token(draft, token);
        made = claiming(publish_calls().rename_noreplace(draft.c_str(), claim.c_str()));
    }
    if (made == Claiming::Unsupported) made = claim_exclusively(claim, token);
    if (made == Claiming::Taken) return std::nullopt;

    std::optional<ClaimedName> taken(ClaimedName(target, claim, token));
    // A run that published under this name lets its claim go only after:
    // a name that exists now is not ours to take.
    std::error_code error;
    if (fs::exists(fs::symlink_status(target, error))) return std::nullopt;
    return taken;
}

ClaimedName::ClaimedName(ClaimedName&& other) noexcept
    : target_(std::move(other.target_)), claim_(std::move(other.claim_)), token_(std::move(other.token_)),
      released_(other.released_)
{
    other.released_ = true;
}

ClaimedName::~ClaimedName() { release(); }

void ClaimedName::release() noexcept
{
    if (released_) return;
    released_ = true;
    remove_claim(claim_, token_);
}

void ClaimedName::publish(const fs::path& output, const CancelPredicate& cancel)
{
    vorlin::publish(output, target_, cancel);
    release();
}

} // namespace vorlin
