#pragma once

// The owner of one open file descriptor, and the ways the engine opens and
// removes files: each is made here, on the platform's own calls.

#include <filesystem>
#include <string_view>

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

// Writes all of `bytes` to `fd`, going on after interruptions: 0, or the
// errno of the write that failed (ENOSPC for one that wrote nothing).
int write_bytes(int fd, std::string_view bytes);

// Closes `file` as its owner: 0, or the errno of a close that failed (a
// network share or a quota may only find the space short there).
int close_file(FileDescriptor& file);

// Writes `bytes` as the whole content of the file at `path` (made, or
// emptied first) and closes it: 0, or the errno of the call that failed,
// after which the file is removed again, never left half-written.
int write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Removes the file at `path`, if any: for failure paths, so errors are
// ignored.
void remove_file_quietly(const std::filesystem::path& path) noexcept;

} // namespace vorlin
