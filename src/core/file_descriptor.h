#pragma once

// The owner of one open file descriptor, and the ways the engine opens and
// removes files: each is made here, on the platform's own calls.

#include <filesystem>

#include <unistd.h>

namespace vorlin {

struct FileDescriptor {
    int fd = -1;

    FileDescriptor() = default;
    explicit FileDescriptor(int opened) : fd(opened) {}
    ~FileDescriptor()
    {
        if (fd >= 0) ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            if (fd >= 0) ::close(fd);
            fd = other.release();
        }
        return *this;
    }

    // Hands the descriptor over; the owner no longer closes it.
    int release()
    {
        const int out = fd;
        fd = -1;
        return out;
    }
};

enum class FileAccess {
    Read,      // an existing file, for reading
    CreateNew, // a new file for writing, where nothing exists yet (never an existing one)
};

// Opens `path` as `access` says, never inherited by child processes. On
// failure the descriptor is -1 and errno says why (EEXIST: something is
// already there).
FileDescriptor open_file(const std::filesystem::path& path, FileAccess access);

// Removes the file at `path`, if any: for failure paths, so errors are
// ignored.
void remove_file_quietly(const std::filesystem::path& path) noexcept;

} // namespace vorlin
