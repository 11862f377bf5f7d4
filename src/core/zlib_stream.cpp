#include "core/zlib_stream.h"

#include <new>

namespace vorlin {

ZlibStream::ZlibStream(const Deflate& settings) : deflating_(true)
{
    if (deflateInit2(&stream_, settings.level, Z_DEFLATED, settings.window_bits, settings.memory_level,
                     settings.strategy) != Z_OK)
        throw std::bad_alloc();
}

ZlibStream::ZlibStream(const Inflate& settings) : deflating_(false)
{
    if (inflateInit2(&stream_, settings.window_bits) != Z_OK) throw std::bad_alloc();
}

ZlibStream::~ZlibStream()
{
    if (deflating_)
        deflateEnd(&stream_);
    else
        inflateEnd(&stream_);
}

} // namespace vorlin
