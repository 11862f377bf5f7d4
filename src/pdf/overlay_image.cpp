/*
 * Turns the painted part of a page overlay into a PDF image, trying the most compact form first. A
 * single colour with practically no partial alpha becomes a one-bit stencil, returned together
 * with the operator that sets its fill colour. Otherwise a survey of the rectangle chooses between
 * palette indices and plain RGB samples, and the alpha goes into a separate soft mask of one or
 * eight bits. The forms share one row layout, rows padded to whole bytes, which the packing code
 * and the stream's decode parameters must agree on. When nothing shows, no image is returned.
 */
#include "pdf/overlay_image.h"

#include "pdf/streams.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace vorlin::pdf {

namespace {

constexpr int LEVEL = 6;
// An index takes at most 8 bits and an /Indexed space at most 256 entries, so a larger palette
// could not be written.
constexpr std::size_t MAX_PALETTE = 256;
// Alpha this close to 0 or 255 counts as 0 or 255. A glyph's blurred fringe
// stays within 4 levels; where the fringes of neighbouring patches overlap
// they add up to a few levels more.
constexpr int FRINGE = 16;

// Red ends up in the top byte of 24 bits: 255, 128, 0 gives 0xFF8000. The palette table and the
// fill operator take it apart in the same order.
std::uint32_t rgb(const std::uint8_t* p) { return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]; }

// An empty colour list can also mean that nothing is visible, so `visible` has to be checked
// first.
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
            // Alphas 17 to 238 count as partial; 1 to 16 and 239 to 255 still pass as binary.
            if (p[3] > FRINGE && p[3] < 255 - FRINGE) result.binary = false;
            // The scan goes on after the palette has overflowed, because a later pixel can still
            // clear `binary`.
            if (too_many) continue;
            const std::uint32_t colour = rgb(p);
            // Neighbouring pixels often share a colour, and this spares them the hash lookup.
            if (have_last && colour == last) continue;
            last = colour;
            have_last = true;
            if (known.contains(colour)) continue;
            // The 257th distinct colour trips this; exactly 256 still fit.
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

// The smallest sample width PDF allows that can hold the indices: 5 colours need 4 bits, since 3
// is not a valid width.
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
    // Rounded up to whole bytes: 10 pixels of 1 bit take 2 bytes, the last 6 bits staying 0.
    const std::size_t row_bytes = (width * std::size_t(bits) + 7) / 8;
    std::string data(row_bytes * std::size_t(rect.bottom - rect.top), '\0');
    for (int y = rect.top; y < rect.bottom; ++y) {
        auto* row = reinterpret_cast<std::uint8_t*>(&data[row_bytes * std::size_t(y - rect.top)]);
        const std::uint8_t* p = overlay.at(rect.left, y);
        for (std::size_t x = 0; x < width; ++x, p += 4) {
            // Fully transparent pixels keep sample 0 and never reach `sample`. The palette lookup
            // depends on this: the survey skips them too, so their colour may have no index.
            if (p[3] == 0) continue;
            const unsigned value = sample(p);
            if (value == 0) continue;
            const std::size_t bit = x * std::size_t(bits);
            // The leftmost pixel takes the highest bits. With 2 bits, pixel 5 starts at bit 10, so
            // it lands in byte 1 shifted left by 4. As the widths divide 8, no sample straddles
            // two bytes.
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
        // `out` advances for transparent pixels as well, which stay black and are hidden by the
        // soft mask.
        for (std::size_t x = 0; x < width; ++x, p += 4, out += 3)
            if (p[3] != 0) std::copy(p, p + 3, out);
    }
    return data;
}

struct Stencil {
    std::string bits; // 1 where the overlay shows, rows padded to a byte
    std::uint32_t colour = 0;
    bool visible = false;
};

// One pass for the usual overlay: a binary mask in a single colour. Nothing
// when a second colour or a partial alpha shows up.
std::optional<Stencil> stencil(const RgbaImage& overlay, const Rect& rect, const std::vector<Rect>& regions)
{
    const std::size_t row_bytes = (std::size_t(rect.right - rect.left) + 7) / 8;
    Stencil result;
    result.bits.assign(row_bytes * std::size_t(rect.bottom - rect.top), '\0');
    // Only the regions are read, so they must lie inside `rect` and cover whatever was painted;
    // pixels outside them stay unset. Overlapping regions do no harm, as a bit set twice stays
    // set.
    for (const Rect& region : regions) {
        for (int y = region.top; y < region.bottom; ++y) {
            auto* row = reinterpret_cast<std::uint8_t*>(&result.bits[row_bytes * std::size_t(y - rect.top)]);
            const std::uint8_t* p = overlay.at(region.left, y);
            for (int x = region.left - rect.left; x < region.right - rect.left; ++x, p += 4) {
                const std::uint8_t alpha = p[3];
                // Faint fringe is dropped before its colour is looked at, so it can't force the
                // fallback by differing from the main colour.
                if (alpha <= FRINGE) continue;
                if (alpha < 255 - FRINGE) return std::nullopt;
                const std::uint32_t colour = rgb(p);
                if (!result.visible) {
                    result.visible = true;
                    result.colour = colour;
                } else if (colour != result.colour) {
                    return std::nullopt;
                }
                // With `rect` starting at 3, the overlay's column 13 is x = 10: byte 1, bit 0x20.
                row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
            }
        }
    }
    return result;
}

// Scales each channel from 0-255 to the 0-1 that `rg` expects, so 51 becomes 0.2.
std::string fill_operator(std::uint32_t colour)
{
    std::string out;
    for (const int shift : {16, 8, 0}) out += number(double(colour >> shift & 0xFF) / 255) + " ";
    return out + "rg";
}

// An image stream of `rect`'s size: `components` samples of `bits` bits a
// pixel, in `colour_space`, or a stencil mask when that is uninitialised.
QPDFObjectHandle image_stream(QPDF& pdf, const Rect& rect, const std::string& data, int bits, int components,
                              QPDFObjectHandle colour_space)
{
    const int width = rect.right - rect.left;
    // Must come out the same as the row length `data` was built with: 10 pixels give 2 bytes at
    // one bit, or 30 as 8-bit RGB.
    const std::size_t row_bytes = (std::size_t(width) * std::size_t(bits * components) + 7) / 8;
    QPDFObjectHandle parameters = QPDFObjectHandle::newDictionary();
    // Values from 10 up announce PNG row prediction. The reader undoes it from the colours, bits
    // and columns given here, so a mismatch with the real rows would garble the image.
    parameters.replaceKey("/Predictor", QPDFObjectHandle::newInteger(12));
    parameters.replaceKey("/Colors", QPDFObjectHandle::newInteger(components));
    parameters.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(bits));
    parameters.replaceKey("/Columns", QPDFObjectHandle::newInteger(width));
    QPDFObjectHandle stream = pdf.newStream();
    stream.replaceStreamData(deflate_rows(data, row_bytes), QPDFObjectHandle::newName("/FlateDecode"), parameters);
    QPDFObjectHandle dict = stream.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(rect.right - rect.left));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(rect.bottom - rect.top));
    if (colour_space.isInitialized()) {
        dict.replaceKey("/ColorSpace", colour_space);
    } else {
        dict.replaceKey("/ImageMask", QPDFObjectHandle::newBool(true));
        // By default a stencil paints where its samples are 0, so the range is reversed to suit
        // the set bits of the mask.
        dict.replaceKey("/Decode", QPDFObjectHandle::parse("[1 0]")); // 1 paints
    }
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(bits));
    return stream;
}

} // namespace

std::optional<OverlayImage> overlay_image(QPDF& pdf, const RgbaImage& overlay, const Rect& rect,
                                          const std::vector<Rect>& regions)
{
    // An empty result means the overlay doesn't suit a stencil and the general path takes over. A
    // stencil that isn't visible ends the work instead: at most faint fringe was found in the
    // regions.
    if (const std::optional<Stencil> mask = stencil(overlay, rect, regions)) {
        if (!mask->visible) return std::nullopt;
        return OverlayImage{image_stream(pdf, rect, mask->bits, 1, 1, QPDFObjectHandle()), fill_operator(mask->colour)};
    }

    const Survey found = survey(overlay, rect);
    if (!found.visible) return std::nullopt;
    QPDFObjectHandle image;
    if (!found.colours.empty()) {
        std::string table;
        std::unordered_map<std::uint32_t, unsigned> index;
        for (const std::uint32_t c : found.colours) {
            // The size before insertion is the colour's index, matching its place in the table
            // because the surveyed colours are distinct.
            index.emplace(c, unsigned(index.size()));
            table += char(c >> 16);
            table += char(c >> 8 & 0xFF);
            table += char(c & 0xFF);
        }
        // /Indexed takes the highest index rather than the count: 3 colours give 2, with a table
        // of 9 bytes.
        const QPDFObjectHandle space = QPDFObjectHandle::newArray(
            {QPDFObjectHandle::newName("/Indexed"), QPDFObjectHandle::newName("/DeviceRGB"),
             QPDFObjectHandle::newInteger(long(found.colours.size()) - 1), QPDFObjectHandle::newString(table)});
        const int bits = bits_for(found.colours.size());
        // The cached pair starts out valid, as the first colour has index 0. Runs of one colour
        // then skip the lookup.
        std::uint32_t last = found.colours.front();
        unsigned last_index = 0;
        const auto sample = [&](const std::uint8_t* p) {
            if (const std::uint32_t colour = rgb(p); colour != last) {
                last = colour;
                last_index = index.at(colour);
            }
            return last_index;
        };
        image = image_stream(pdf, rect, pack(overlay, rect, bits, sample), bits, 1, space);
    } else {
        image = image_stream(pdf, rect, direct_colours(overlay, rect), 8, 3, QPDFObjectHandle::newName("/DeviceRGB"));
    }

    const QPDFObjectHandle gray = QPDFObjectHandle::newName("/DeviceGray");
    // In the one-bit mask the fringe falls to 0 and nearly opaque alphas rise to 1, fully opaque
    // in gray. With real partial alphas, the eight-bit mask keeps each value as it is.
    const QPDFObjectHandle mask =
        found.binary
            ? image_stream(pdf, rect, pack(overlay, rect, 1, [](const std::uint8_t* p) { return p[3] >= 128 ? 1u : 0u; }),
                           1, 1, gray)
            : image_stream(pdf, rect, pack(overlay, rect, 8, [](const std::uint8_t* p) { return unsigned(p[3]); }), 8,
                           1, gray);
    image.getDict().replaceKey("/SMask", mask);
    // No fill operator goes with this form, since the image carries its own colours.
    return OverlayImage{image, std::nullopt};
}

} // namespace vorlin::pdf
