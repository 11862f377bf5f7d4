#pragma once

#include <filesystem>

namespace vorlin::test {

// Gives this test process a temporary folder of its own: TMPDIR names a
// fresh folder inside the one it named before (or /tmp) while the object
// lives, so that the process, and every process it starts, makes and judges
// only its own temporary files. Removed with its contents afterwards.
class OwnTemporaryFolder {
public:
    OwnTemporaryFolder();
    ~OwnTemporaryFolder();
    OwnTemporaryFolder(const OwnTemporaryFolder&) = delete;
    OwnTemporaryFolder& operator=(const OwnTemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace vorlin::test
