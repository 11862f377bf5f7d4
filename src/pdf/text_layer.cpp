#include "pdf/text_layer.h"

#include "pdf/streams.h"
#include "core/resources.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H
#include <hb-subset.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorlin::pdf {

namespace {

constexpr const char* FONT_FILE = "DejaVuSans.ttf";

std::string read_all(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read font " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string hex4(unsigned value)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out(4, '0');
    for (int i = 3; i >= 0; --i, value >>= 4) out[std::size_t(i)] = DIGITS[value & 15];
    return out;
}

// The UTF-16 of one code point, in hex.
std::string utf16_hex(char32_t c)
{
    if (c < 0x10000) return hex4(unsigned(c));
    const unsigned v = unsigned(c) - 0x10000;
    return hex4(0xD800 + (v >> 10)) + hex4(0xDC00 + (v & 0x3FF));
}

// The six-letter subset tag, from the glyphs the subset holds.
std::string subset_tag(const std::map<unsigned, char32_t>& used)
{
    std::string ids;
    for (const auto& [gid, c] : used) ids += hex4(gid);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(ids.data()), ids.size(), digest);
    std::string tag(6, 'A');
    for (std::size_t i = 0; i < tag.size(); ++i) tag[i] = char('A' + digest[i] % 26);
    return tag;
}

} // namespace

struct InvisibleFont::Face {
    std::string bytes;
    FT_Library library = nullptr;
    FT_Face face = nullptr;

    explicit Face(std::string data) : bytes(std::move(data))
    {
        if (FT_Init_FreeType(&library) != 0) throw std::runtime_error("FreeType cannot start");
        if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()), FT_Long(bytes.size()), 0,
                               &face) != 0) {
            FT_Done_FreeType(library);
            throw std::runtime_error("FreeType cannot open the text layer's font");
        }
    }
    ~Face()
    {
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    unsigned glyph(char32_t c) const { return FT_Get_Char_Index(face, FT_ULong(c)); }

    // Advance in font units; the font's metrics are unscaled and unhinted.
    long advance(unsigned gid) const
    {
        FT_Fixed value = 0;
        if (FT_Get_Advance(face, gid, FT_LOAD_NO_SCALE, &value) != 0) return 0;
        return long(value);
    }
    double units() const { return face->units_per_EM; }
    int to_thousandths(long value) const { return int(std::lround(double(value) * 1000 / units())); }
};

InvisibleFont::InvisibleFont(QPDF& pdf)
    : pdf_(pdf), face_(std::make_unique<Face>(read_all(resource_path("fonts") / FONT_FILE)))
{
}

InvisibleFont::~InvisibleFont() = default;

bool InvisibleFont::supported(char32_t c) const { return face_->glyph(c) != 0; }

double InvisibleFont::advance(std::u32string_view text) const
{
    long total = 0;
    for (const char32_t c : text) total += face_->advance(face_->glyph(c));
    return double(total) / face_->units();
}

std::string InvisibleFont::encode(std::u32string_view text)
{
    std::string out = "<";
    for (const char32_t c : text) {
        const unsigned gid = face_->glyph(c);
        used_.try_emplace(gid, c);
        out += hex4(gid);
    }
    return out + ">";
}

QPDFObjectHandle InvisibleFont::font()
{
    if (font_.isInitialized()) return font_;
    file_ = pdf_.newStream();
    to_unicode_ = pdf_.newStream();
    descriptor_ = pdf_.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /FontDescriptor /Flags 32 /ItalicAngle 0 /StemV 80 >>"));
    descriptor_.replaceKey("/FontFile2", file_);
    descendant_ = pdf_.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /CIDFontType2 /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
        "/Supplement 0 >> /CIDToGIDMap /Identity >>"));
    descendant_.replaceKey("/FontDescriptor", descriptor_);
    font_ = pdf_.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H >>"));
    font_.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray({descendant_}));
    font_.replaceKey("/ToUnicode", to_unicode_);
    return font_;
}

void InvisibleFont::finish()
{
    if (!font_.isInitialized()) return;
    FT_Face face = face_->face;
    const std::string name = "/" + subset_tag(used_) + "+DejaVuSans";
    font_.replaceKey("/BaseFont", QPDFObjectHandle::newName(name));
    descendant_.replaceKey("/BaseFont", QPDFObjectHandle::newName(name));
    descriptor_.replaceKey("/FontName", QPDFObjectHandle::newName(name));

    const auto scaled = [&](long v) { return QPDFObjectHandle::newInteger(face_->to_thousandths(v)); };
    descriptor_.replaceKey("/FontBBox", QPDFObjectHandle::newArray({scaled(face->bbox.xMin), scaled(face->bbox.yMin),
                                                                    scaled(face->bbox.xMax), scaled(face->bbox.yMax)}));
    descriptor_.replaceKey("/Ascent", scaled(face->ascender));
    descriptor_.replaceKey("/Descent", scaled(face->descender));
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    descriptor_.replaceKey("/CapHeight", scaled(os2 && os2->version >= 2 ? os2->sCapHeight : face->ascender));

    // Widths: one "gid [w]" entry per glyph used.
    QPDFObjectHandle widths = QPDFObjectHandle::newArray();
    for (const auto& [gid, c] : used_) {
        widths.appendItem(QPDFObjectHandle::newInteger(gid));
        widths.appendItem(QPDFObjectHandle::newArray({scaled(face_->advance(gid))}));
    }
    descendant_.replaceKey("/W", widths);

    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    auto entry = used_.begin();
    for (std::size_t left = used_.size(); left > 0;) {
        const std::size_t chunk = std::min<std::size_t>(left, 100);
        cmap += std::to_string(chunk) + " beginbfchar\n";
        for (std::size_t i = 0; i < chunk; ++i, ++entry) cmap += "<" + hex4(entry->first) + "> <" + utf16_hex(entry->second) + ">\n";
        cmap += "endbfchar\n";
        left -= chunk;
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    to_unicode_.replaceStreamData(deflate(cmap), QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());

    // Keep glyph ids, so that the codes in the pages stay valid with /Identity.
    hb_blob_t* blob = hb_blob_create(face_->bytes.data(), unsigned(face_->bytes.size()), HB_MEMORY_MODE_READONLY,
                                     nullptr, nullptr);
    hb_face_t* source = hb_face_create(blob, 0);
    hb_blob_destroy(blob);
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    if (!input) {
        hb_face_destroy(source);
        throw std::runtime_error("cannot subset the text layer's font");
    }
    hb_set_t* glyphs = hb_subset_input_glyph_set(input);
    for (const auto& [gid, c] : used_) hb_set_add(glyphs, gid);
    hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
    hb_face_t* subset = hb_subset_or_fail(source, input);
    hb_subset_input_destroy(input);
    hb_face_destroy(source);
    if (!subset) throw std::runtime_error("cannot subset the text layer's font");
    hb_blob_t* data = hb_face_reference_blob(subset);
    unsigned length = 0;
    const char* bytes = hb_blob_get_data(data, &length);
    const std::string program(bytes, length);
    hb_blob_destroy(data);
    hb_face_destroy(subset);
    file_.replaceStreamData(deflate(program), QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    file_.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(long(program.size())));
}

} // namespace vorlin::pdf
