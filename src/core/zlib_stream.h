#pragma once

// One owner of a zlib stream: its state is made when the owner is and
// released on every way out, bad_alloc included. The stream stays where it
// was made (zlib's state points back at it), so the owner neither copies
// nor moves; hold it in an optional to start and end one at will.

#include <zlib.h>

namespace vorlin {

class ZlibStream {
public:
    // Raw deflate is window_bits -15, zlib's own format 15.
    struct Deflate {
        int level = Z_DEFAULT_COMPRESSION;
        int window_bits = 15;
        int memory_level = 8;
        int strategy = Z_DEFAULT_STRATEGY;
    };
    struct Inflate {
        int window_bits = 15;
    };

    // Throws std::bad_alloc when zlib cannot start the stream.
    explicit ZlibStream(const Deflate& settings);
    explicit ZlibStream(const Inflate& settings);
    ~ZlibStream();
    ZlibStream(const ZlibStream&) = delete;
    ZlibStream& operator=(const ZlibStream&) = delete;

    z_stream& get() { return stream_; }
    z_stream* operator->() { return &stream_; }

private:
    z_stream stream_{};
    bool deflating_;
};

} // namespace vorlin
