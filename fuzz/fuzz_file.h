#pragma once

// The fuzz input written to a file in a private folder, removed afterwards.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vorlin::fuzz {

class ScratchFile {
public:
    ScratchFile(const std::uint8_t* data, std::size_t size, const char* suffix)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorlin-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        folder_ = pattern;
        path_ = folder_ / (std::string("input") + suffix);
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(data),
                                                     static_cast<std::streamsize>(size));
    }
    ~ScratchFile()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
};

} // namespace vorlin::fuzz
