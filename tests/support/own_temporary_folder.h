#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vorlin::test {

// Gives this test process a temporary folder of its own: TMPDIR names a
// fresh folder inside the one it named before (or /tmp) while the object
// lives, so that the process, and every process it starts, makes and judges
// only its own temporary files. Removed with its contents afterwards, and
// TMPDIR named as it was before.
class OwnTemporaryFolder {
public:
    OwnTemporaryFolder();
    ~OwnTemporaryFolder();
    OwnTemporaryFolder(const OwnTemporaryFolder&) = delete;
    OwnTemporaryFolder& operator=(const OwnTemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::optional<std::string> before_;
};

} // namespace vorlin::test
