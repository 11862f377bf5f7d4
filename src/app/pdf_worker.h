#pragma once

#include <filesystem>

namespace vorlin::pdf_worker {

// Runs the PDF job described by the job file; returns the exit status.
int main(const std::filesystem::path& job);

} // namespace vorlin::pdf_worker
