#pragma once

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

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
