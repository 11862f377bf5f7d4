#pragma once

// The owner of one open file descriptor: closed when the owner goes away,
// unless released first.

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

    // Hands the descriptor over; the owner no longer closes it.
    int release()
    {
        const int out = fd;
        fd = -1;
        return out;
    }
};

} // namespace vorlin
