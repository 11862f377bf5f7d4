#include "app/cli_report.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace vorlin::cli {
namespace {

using nlohmann::ordered_json;

std::string dump(const ordered_json& value)
{
    return value.dump(-1, ' ', true, ordered_json::error_handler_t::replace);
}

ordered_json result_json(const Result& result)
{
    return ordered_json{{"source", result.source.string()},
                        {"target", result.target.string()},
                        {"words", result.words},
                        {"warnings", result.warnings},
                        {"state", name_of(result.state)}};
}

void print_text(std::ostream& out, const Result& result)
{
    out << result.source.filename().string() << " → " << result.target.string() << ": " << result.words
        << " palabras con énfasis (" << state_label(result.state) << ")\n";
    for (const std::string& warning : result.warnings) out << "  aviso: " << warning << "\n";
}

} // namespace

ProgressBar::ProgressBar(std::ostream& out)
    : out_(out), terminal_(&out == &std::cerr ? isatty(STDERR_FILENO) : false)
{
}

void ProgressBar::update(int percent)
{
    if (!terminal_ || percent == shown_) return;
    shown_ = percent;
    constexpr int width = 30;
    const int filled = percent * width / 100;
    out_ << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
         << std::string(static_cast<std::size_t>(width - filled), ' ') << "] " << percent << " %" << std::flush;
}

void ProgressBar::finish()
{
    if (!terminal_ || shown_ < 0) return;
    out_ << "\r" << std::string(40, ' ') << "\r" << std::flush;
    shown_ = -1;
}

void print_result(std::ostream& out, const Result& result, bool json)
{
    if (json)
        out << dump(result_json(result)) << "\n";
    else
        print_text(out, result);
}

void print_failure(std::ostream& out, std::ostream& err, const fs::path& source, const std::string& message,
                   bool cancelled, bool json)
{
    if (json) out << dump(ordered_json{{"source", source.string()}, {"error", message}, {"cancelled", cancelled}}) << "\n";
    if (cancelled)
        err << message << "\n";
    else
        err << source.string() << ": " << message << "\n";
}

void print_batch(std::ostream& out, std::ostream& err, const BatchResult& batch,
                 const std::vector<SkippedInput>& skipped, bool json)
{
    if (json) {
        ordered_json completed = ordered_json::array();
        for (const Result& result : batch.completed) completed.push_back(result_json(result));
        ordered_json errors = ordered_json::array();
        for (const auto& [source, message] : batch.errors)
            errors.push_back(ordered_json{{"source", source.string()}, {"message", message}});
        ordered_json left_out = ordered_json::array();
        for (const SkippedInput& file : skipped)
            left_out.push_back(ordered_json{{"source", file.source.string()}, {"message", file.reason}});
        out << dump(ordered_json{{"completed", completed},
                                 {"errors", errors},
                                 {"skipped", left_out},
                                 {"cancelled", batch.cancelled}})
            << "\n";
    } else {
        for (const Result& result : batch.completed) print_text(out, result);
    }
    for (const SkippedInput& file : skipped) err << file.source.string() << ": " << file.reason << "\n";
    for (const auto& [source, message] : batch.errors) err << source.string() << ": " << message << "\n";
    if (batch.cancelled) err << CANCELLED_MESSAGE << "\n";
}

void print_summary(std::ostream& err, std::size_t converted, std::size_t with_warnings, std::size_t failed,
                   std::size_t skipped, double seconds)
{
    char time[32];
    std::snprintf(time, sizeof time, "%.1f", seconds);
    err << "Resumen: " << converted << " convertidos, " << with_warnings << " con avisos, " << failed << " fallidos, "
        << skipped << " omitidos, " << time << " s.\n";
}

} // namespace vorlin::cli
