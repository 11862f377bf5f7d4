#pragma once

// Verification of the private OCR runtime folder against its manifest: every
// listed file stays inside the folder once links are resolved, and its
// SHA-256 digest matches. Failures carry short internal texts; the caller
// turns all of them into one message for the user.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlin::ocr {

// A runtime folder that is not what was packaged.
class IntegrityError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Inventory {
    std::filesystem::path manifest;
    nlohmann::ordered_json data; // the whole parsed manifest, in its own order
    std::vector<std::pair<std::string, std::filesystem::path>> files; // key -> folder / key, manifest order
};

// `binary` is the engine's path relative to the folder ("bin/tesseract");
// `bundle_contents` the Contents folder of a macOS application bundle.
// Throws IntegrityError, std::filesystem::filesystem_error or the JSON
// parser's error.
Inventory inventory_files(const std::filesystem::path& folder, const std::string& binary,
                          const std::optional<std::filesystem::path>& bundle_contents = std::nullopt);

// inventory_files plus the digest of every listed file; returns the manifest.
nlohmann::ordered_json verify_inventory(const std::filesystem::path& folder, const std::string& binary,
                                const std::optional<std::filesystem::path>& bundle_contents = std::nullopt);

// Lower-case hexadecimal SHA-256 of a file's complete contents.
std::string sha256_file(const std::filesystem::path& path);

// Lower-case hexadecimal SHA-256 of bytes in memory.
std::string sha256_hex(std::string_view bytes);

} // namespace vorlin::ocr
