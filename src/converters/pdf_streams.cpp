/*
 * Compresses data with zlib and formats numbers for PDF content.
 */
#include "converters/pdf_streams.h"

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace vorlin::pdf {

std::string deflate(std::string_view data, int level)
{
    z_stream stream{};
    if (deflateInit(&stream, level) != Z_OK) throw std::runtime_error("zlib cannot start");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    std::string out;
    char chunk[65536];
    int status = Z_OK;
    // Z_FINISH returns Z_OK while output remains, so each round drains one chunk; Z_STREAM_END
    // leaves the loop as success and other codes as failure.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        status = ::deflate(&stream, Z_FINISH);
        out.append(chunk, sizeof chunk - stream.avail_out);
    }
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("zlib cannot compress");
    return out;
}

std::string number(double value)
{
    // Values that would round to zero return early, so -0.00001 does not print as "-0".
    if (std::fabs(value) < 0.00005) return "0";
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", value);
    std::string out = text;
    while (out.back() == '0') out.pop_back();
    // The point stops the zero stripping: "100.0000" becomes "100." and then "100", not "1".
    if (out.back() == '.') out.pop_back();
    return out;
}

} // namespace vorlin::pdf
