#pragma once

// What vorlin-convert prints: a progress bar on a terminal, results as text
// or as ASCII-only JSON.

#include "service/batch_inputs.h"
#include "service/service.h"

#include <ostream>
#include <string>
#include <vector>

namespace vorlin::cli {

// Draws on `out` only when it is a terminal.
class ProgressBar {
public:
    explicit ProgressBar(std::ostream& out);
    void update(int percent);
    // Clears the bar line, if one was drawn.
    void finish();

private:
    std::ostream& out_;
    bool terminal_;
    int shown_ = -1;
};

void print_result(std::ostream& out, const Result& result, bool json);
void print_failure(std::ostream& out, std::ostream& err, const fs::path& source, const std::string& message,
                   bool cancelled, bool json);
// Each skipped file is named on `err` with its reason ("ruta: Omitido: …"),
// before the failures, and listed under "skipped" in the JSON.
void print_batch(std::ostream& out, std::ostream& err, const BatchResult& batch,
                 const std::vector<SkippedInput>& skipped, bool json);
// The last line of a run with -d: "Resumen: 3 convertidos, 1 con avisos,
// 0 fallidos, 2 omitidos, 12.5 s."
void print_summary(std::ostream& err, std::size_t converted, std::size_t with_warnings, std::size_t failed,
                   std::size_t skipped, double seconds);

} // namespace vorlin::cli
