#include "pdf/streams.h"

#include "core/zlib_stream.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace vorlin::pdf {

namespace {

std::string compress(std::string_view data, int level, int strategy)
{
    ZlibStream deflater(ZlibStream::Deflate{level, 15, 8, strategy});
    z_stream& stream = deflater.get();
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    std::string out;
    char chunk[65536];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        status = ::deflate(&stream, Z_FINISH);
        out.append(chunk, sizeof chunk - stream.avail_out);
    }
    if (status != Z_STREAM_END) throw std::runtime_error("zlib cannot compress");
    return out;
}

} // namespace

std::string deflate(std::string_view data, int level) { return compress(data, level, Z_DEFAULT_STRATEGY); }

std::string deflate_rows(std::string_view data, std::size_t row_bytes)
{
    constexpr char UP = 2;
    std::string filtered;
    if (row_bytes == 0) return compress(filtered, 1, Z_RLE);
    filtered.reserve(data.size() + data.size() / row_bytes);
    for (std::size_t start = 0; start < data.size(); start += row_bytes) {
        filtered += UP;
        const char* row = data.data() + start;
        if (start == 0) {
            filtered.append(row, row_bytes);
            continue;
        }
        const char* above = row - row_bytes;
        for (std::size_t i = 0; i < row_bytes; ++i) filtered += char(row[i] - above[i]);
    }
    return compress(filtered, 1, Z_RLE);
}

std::string number(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string out = text;
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
    }
    if (out == "-0") out = "0";
    return out;
}

} // namespace vorlin::pdf
