/*
 * Turns a rectangle of an RGBA overlay into a PDF image object with a soft mask, choosing the most
 * compact form its pixels allow. A first pass surveys the colours and alphas; its result picks
 * between an indexed palette and direct RGB, and between a 1-bit and an 8-bit mask. The samples
 * are then packed, deflated and wrapped in streams. Colour and mask cover the same rectangle, so
 * they match pixel for pixel, and whatever colour a fully transparent pixel gets stays hidden.
 */
#include "converters/pdf_overlay_image.h"

#include "converters/pdf_streams.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace vorlin::pdf {

namespace {

constexpr int LEVEL = 6;
constexpr std::size_t MAX_PALETTE = 256;
// Alpha this close to 0 or 255 counts as 0 or 255. A glyph's blurred fringe
// stays within 4 levels; where the fringes of neighbouring patches overlap
// they add up to a few levels more.
constexpr int FRINGE = 16;

std::uint32_t rgb(const std::uint8_t* p) { return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]; }

// Pixels of alpha 0 are left out of all three findings, so their colours take no palette entry.
struct Survey {
    std::vector<std::uint32_t> colours; // first-seen order; empty when more than MAX_PALETTE
    bool visible = false;               // some alpha above 0
    bool binary = true;                 // every alpha within FRINGE of 0 or 255
};

Survey survey(const RgbaImage& overlay, const Rect& rect)
{
    Survey result;
    std::unordered_map<std::uint32_t, unsigned> known;
    bool too_many = false;
    std::uint32_t last = 0;
    bool have_last = false;
    for (int y = rect.top; y < rect.bottom; ++y) {
        const std::uint8_t* p = overlay.at(rect.left, y);
        for (int x = rect.left; x < rect.right; ++x, p += 4) {
            if (p[3] == 0) continue;
            result.visible = true;
            if (p[3] > FRINGE && p[3] < 255 - FRINGE) result.binary = false;
            // The scan goes on after the palette overflows, because binary still depends on the
            // remaining alphas.
            if (too_many) continue;
            const std::uint32_t colour = rgb(p);
            // Neighbouring pixels often share a colour, so a run costs one hash lookup.
            if (have_last && colour == last) continue;
            last = colour;
            have_last = true;
            if (known.contains(colour)) continue;
            // Exactly 256 colours still fit; the 257th sets too_many, and the list is emptied at
            // the end as the sign for direct RGB.
            if (result.colours.size() == MAX_PALETTE) {
                too_many = true;
                continue;
            }
            known.emplace(colour, unsigned(result.colours.size()));
            result.colours.push_back(colour);
        }
    }
    if (too_many) result.colours.clear();
    return result;
}

// A packed sample must not straddle two bytes, so widths go 1, 2, 4, 8: three colours take 2 bits
// and five take 4.
int bits_for(std::size_t colours)
{
    if (colours <= 2) return 1;
    if (colours <= 4) return 2;
    if (colours <= 16) return 4;
    return 8;
}

// Rows of `rect` packed `bits` to a sample (1, 2, 4 or 8), padded to a byte;
// `sample` gives each pixel's value.
template <typename Sample>
std::string pack(const RgbaImage& overlay, const Rect& rect, int bits, Sample sample)
{
    const std::size_t width = std::size_t(rect.right - rect.left);
    // Ten pixels of 2 bits make 20 bits, rounded up to 3 bytes.
    const std::size_t row_bytes = (width * std::size_t(bits) + 7) / 8;
    std::string data(row_bytes * std::size_t(rect.bottom - rect.top), '\0');
    for (int y = rect.top; y < rect.bottom; ++y) {
        auto* row = reinterpret_cast<std::uint8_t*>(&data[row_bytes * std::size_t(y - rect.top)]);
        const std::uint8_t* p = overlay.at(rect.left, y);
        for (std::size_t x = 0; x < width; ++x, p += 4) {
            // Transparent pixels keep the buffer's zero. They must not reach `sample`: a colour
            // that was not surveyed has no index, and index.at would throw.
            if (p[3] == 0) continue;
            const unsigned value = sample(p);
            if (value == 0) continue;
            const std::size_t bit = x * std::size_t(bits);
            // The leftmost pixel takes the highest bits. With 2 bits, x = 5 starts at bit 10,
            // which is byte 1 with a shift of 8 - 2 - 2 = 4, so value 3 sets 0x30. The OR relies
            // on the zeroed buffer and one write per sample.
            row[bit / 8] |= std::uint8_t(value << (8 - bits - int(bit % 8)));
        }
    }
    return data;
}

std::string direct_colours(const RgbaImage& overlay, const Rect& rect)
{
    const std::size_t width = std::size_t(rect.right - rect.left);
    std::string data(width * std::size_t(rect.bottom - rect.top) * 3, '\0');
    auto* out = reinterpret_cast<std::uint8_t*>(data.data());
    for (int y = rect.top; y < rect.bottom; ++y) {
        const std::uint8_t* p = overlay.at(rect.left, y);
        // The output pointer advances over transparent pixels too, leaving them black; the uniform
        // zeros compress well.
        for (std::size_t x = 0; x < width; ++x, p += 4, out += 3)
            if (p[3] != 0) std::copy(p, p + 3, out);
    }
    return data;
}

QPDFObjectHandle image_stream(QPDF& pdf, const Rect& rect, const std::string& data, int bits,
                              QPDFObjectHandle colour_space)
{
    QPDFObjectHandle stream = pdf.newStream();
    stream.replaceStreamData(deflate(data, LEVEL), QPDFObjectHandle::newName("/FlateDecode"),
                             QPDFObjectHandle::newNull());
    QPDFObjectHandle dict = stream.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(rect.right - rect.left));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(rect.bottom - rect.top));
    dict.replaceKey("/ColorSpace", colour_space);
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(bits));
    return stream;
}

} // namespace

std::optional<QPDFObjectHandle> overlay_image(QPDF& pdf, const RgbaImage& overlay, const Rect& rect)
{
    const Survey found = survey(overlay, rect);
    if (!found.visible) return std::nullopt;
    QPDFObjectHandle image;
    if (!found.colours.empty()) {
        std::string table;
        std::unordered_map<std::uint32_t, unsigned> index;
        for (const std::uint32_t c : found.colours) {
            // Indices follow the order of the table's three-byte entries, so entry i starts at
            // byte 3 * i.
            index.emplace(c, unsigned(index.size()));
            table += char(c >> 16);
            table += char(c >> 8 & 0xFF);
            table += char(c & 0xFF);
        }
        // The number in an Indexed colour space is the highest index, not the count, hence the
        // minus one.
        const QPDFObjectHandle space = QPDFObjectHandle::newArray(
            {QPDFObjectHandle::newName("/Indexed"), QPDFObjectHandle::newName("/DeviceRGB"),
             QPDFObjectHandle::newInteger(long(found.colours.size()) - 1), QPDFObjectHandle::newString(table)});
        const int bits = bits_for(found.colours.size());
        // The cached pair must start out consistent: the first colour has index 0.
        std::uint32_t last = found.colours.front();
        unsigned last_index = 0;
        const auto sample = [&](const std::uint8_t* p) {
            if (const std::uint32_t colour = rgb(p); colour != last) {
                last = colour;
                last_index = index.at(colour);
            }
            return last_index;
        };
        image = image_stream(pdf, rect, pack(overlay, rect, bits, sample), bits, space);
    } else {
        image = image_stream(pdf, rect, direct_colours(overlay, rect), 8, QPDFObjectHandle::newName("/DeviceRGB"));
    }

    const QPDFObjectHandle gray = QPDFObjectHandle::newName("/DeviceGray");
    // With a binary survey, visible alphas are at most 16 or at least 239, so a threshold of 128
    // splits them cleanly. One alpha between those, such as 100, makes the whole mask 8-bit.
    const QPDFObjectHandle mask =
        found.binary
            ? image_stream(pdf, rect, pack(overlay, rect, 1, [](const std::uint8_t* p) { return p[3] >= 128 ? 1u : 0u; }),
                           1, gray)
            : image_stream(pdf, rect, pack(overlay, rect, 8, [](const std::uint8_t* p) { return unsigned(p[3]); }), 8,
                           gray);
    image.getDict().replaceKey("/SMask", mask);
    return image;
}

} // namespace vorlin::pdf
