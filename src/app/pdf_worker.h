#pragma once

// The PDF worker's entry (the program vorlin-pdf-worker): one job read from
// a job file, done in this process, its outcome written as the report beside
// the job file. Neither the desktop nor the converter parses a PDF itself;
// they run this in a child process they can kill.

#include <nlohmann/json.hpp>

#include <filesystem>

namespace vorlin::pdf_worker {

inline constexpr const char* GENERIC =
    "No se pudo analizar este PDF. Puede estar dañado o usar elementos no compatibles.";

// Whichever way the worker meets its memory bound: an allocation refused
// to our code or to PDFium, or the process ended at the bound.
inline constexpr const char* TOO_LARGE =
    "Este PDF necesita más memoria de la que Vorlin Reader puede dedicarle. Divídelo en partes o guárdalo con "
    "imágenes de menor resolución y vuelve a intentarlo.";

// Runs the job of the job file and writes its report; returns 0 after a
// success report and 1 otherwise.
int main(const std::filesystem::path& job);

// Runs one job given as its JSON; returns the report's "result" object or
// throws.
nlohmann::json execute(const nlohmann::json& job);

} // namespace vorlin::pdf_worker
