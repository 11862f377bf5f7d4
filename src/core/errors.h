#pragma once

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vorlin {

// The engine's one error for the user: what() is a complete Spanish sentence,
// shown as it stands. A failure translated from a system or library error
// keeps that error's own text as its detail, for debugging only.
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ConversionError(const std::string& message, std::string detail)
        : std::runtime_error(message), detail_(std::move(detail))
    {
    }
    const std::string& detail() const noexcept { return detail_; }

private:
    std::string detail_;
};

// The user asked to stop. Carries the shared cancellation sentence.
class Cancelled : public ConversionError {
public:
    Cancelled();
};

// The disk a write goes to, where the writer knows it.
enum class Disk {
    Destination, // the folder the user chose: results, their work folders, the report
    Temporary,   // the temporary folder: PDF jobs and the OCR cache
    Report,      // the report file, wherever the user put it
};

// A write that the disk itself refused: it is full (or the user's quota
// is), or read-only. The sentence names the disk, after `before` when a
// sentence of the failed step is given.
class DiskRefusal : public ConversionError {
public:
    DiskRefusal(int error, Disk disk, std::string detail, const std::string& before = {});
    int error() const noexcept { return error_; }
    Disk disk() const noexcept { return disk_; }

private:
    int error_;
    Disk disk_;
};

// Whether the system error `error` (an errno value) is a disk's refusal of
// a write: no space, no quota left, a read-only file system.
bool refused_by_disk(int error);

// The errno value of a system error in the generic or system category;
// 0 for any other.
int system_errno(const std::system_error& error);

// Rethrows the exception being handled (`error`) as a DiskRefusal on
// `disk` when the disk refused the write; as it is otherwise. Called only
// from a handler.
[[noreturn]] void rethrow_on_disk(const std::system_error& error, Disk disk);

// Runs `write`, all of whose writes go to `disk`: a system error by which
// the disk refused one leaves as a DiskRefusal naming that disk.
template <class Write>
decltype(auto) on_disk(Disk disk, Write&& write)
{
    try {
        return write();
    } catch (const std::system_error& error) {
        rethrow_on_disk(error, disk);
    }
}

// A value outside its allowed range (emphasis options). Not a ConversionError.
class InvalidArgument : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

inline constexpr const char* CANCELLED_MESSAGE =
    "Conversión cancelada. Los resultados ya terminados se conservan.";
// Any failure the program has no better sentence for.
inline constexpr const char* UNEXPECTED = "No se pudo procesar el documento.";

// The sentence a user is shown for a failure that leaves the engine: a
// ConversionError's or InvalidArgument's own sentence; for a system error
// (files, folders, disks) a Spanish sentence naming its cause; for
// exhausted memory and anything else, a sentence of our own. A library's
// own text never reaches the user. Used wherever a failure is shown: the
// batch, the command line and the window.
std::string user_message(const std::exception& error);

// Answers true once cancellation is requested; may be empty.
using CancelPredicate = std::function<bool()>;
// Receives integer percentages from 0 to 100; may be empty.
using ProgressCallback = std::function<void(int)>;

// Throws Cancelled when the predicate is set and answers true.
void check_cancel(const CancelPredicate& cancel);

inline void report(const ProgressCallback& progress, int value)
{
    if (progress) progress(value);
}

} // namespace vorlin
