#include "service/self_check_pdf.h"

#include "core/resources.h"
#include "core/utf8.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <map>
#include <regex>
#include <vector>
#include <memory>
#include <stdexcept>

namespace vorlin::self_check {

namespace {

constexpr int WIDTH = 1500;
constexpr int HEIGHT = 450;
constexpr int TEXT_SIZE = 48;

struct Line {
    const char* text;
    int x;
    int top; // the font's ascender line
};
constexpr Line LINES[] = {{"La información protege nuestros documentos.", 60, 70},
                          {"El niño toma café mientras estudia inglés.", 60, 190}};

struct SurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// Draws the lines in black on a white RGB24 surface with FreeType.
void draw_text(cairo_surface_t* image)
{
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) throw std::runtime_error("FreeType cannot start");
    std::unique_ptr<FT_LibraryRec_, decltype(&FT_Done_FreeType)> library_owner(library, FT_Done_FreeType);
    FT_Face face = nullptr;
    if (FT_New_Face(library, resource_path("fonts/DejaVuSans.ttf").c_str(), 0, &face) != 0)
        throw std::runtime_error("cannot open DejaVuSans.ttf");
    std::unique_ptr<FT_FaceRec_, decltype(&FT_Done_Face)> face_owner(face, FT_Done_Face);
    FT_Set_Pixel_Sizes(face, 0, TEXT_SIZE);
    const int ascender = int(face->size->metrics.ascender >> 6);

    cairo_surface_flush(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (const Line& line : LINES) {
        long pen = line.x;
        const int baseline = line.top + ascender;
        const std::u32string text = decode_utf8(line.text).value();
        for (const char32_t c : text) {
            if (FT_Load_Char(face, FT_ULong(c), FT_LOAD_RENDER) != 0) continue;
            const FT_Bitmap& glyph = face->glyph->bitmap;
            for (unsigned row = 0; row < glyph.rows; ++row)
                for (unsigned column = 0; column < glyph.width; ++column) {
                    const long x = pen + face->glyph->bitmap_left + long(column);
                    const long y = baseline - face->glyph->bitmap_top + long(row);
                    if (x < 0 || y < 0 || x >= WIDTH || y >= HEIGHT) continue;
                    const unsigned char ink = glyph.buffer[long(row) * glyph.pitch + long(column)];
                    auto* pixel = reinterpret_cast<std::uint32_t*>(data + y * stride + x * 4);
                    const std::uint32_t level = std::min<std::uint32_t>(*pixel & 0xFF, 255u - ink);
                    *pixel = level << 16 | level << 8 | level;
                }
            pen += face->glyph->advance.x >> 6;
        }
    }
    cairo_surface_mark_dirty(image);
}

// A font's code-to-Unicode map, from its /ToUnicode CMap.
struct UnicodeMap {
    std::size_t code_bytes = 2;
    std::map<std::uint32_t, std::u32string> codes;
};

std::uint32_t hex_value(const std::string& hex) { return std::uint32_t(std::stoul(hex, nullptr, 16)); }

std::u32string utf16_hex(const std::string& hex)
{
    std::u32string out;
    for (std::size_t i = 0; i + 4 <= hex.size(); i += 4) {
        const std::uint32_t unit = hex_value(hex.substr(i, 4));
        if (unit >= 0xD800 && unit < 0xDC00 && i + 8 <= hex.size()) {
            out += char32_t(0x10000 + ((unit - 0xD800) << 10) + (hex_value(hex.substr(i + 4, 4)) - 0xDC00));
            i += 4;
        } else {
            out += char32_t(unit);
        }
    }
    return out;
}

UnicodeMap read_cmap(QPDFObjectHandle font)
{
    UnicodeMap map;
    QPDFObjectHandle stream = font.getKey("/ToUnicode");
    if (!stream.isStream()) return map;
    const auto data = stream.getStreamData(qpdf_dl_generalized);
    const std::string text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    const std::regex section(R"(begin(bfchar|bfrange)([\s\S]*?)end\1)");
    const std::regex hex(R"(<([0-9A-Fa-f]+)>)");
    for (std::sregex_iterator it(text.begin(), text.end(), section), end; it != end; ++it) {
        const std::string body = (*it)[2];
        std::vector<std::string> items;
        for (std::sregex_iterator h(body.begin(), body.end(), hex); h != end; ++h) items.push_back((*h)[1]);
        if ((*it)[1] == "bfchar") {
            for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
                map.code_bytes = items[i].size() / 2;
                map.codes[hex_value(items[i])] = utf16_hex(items[i + 1]);
            }
        } else {
            for (std::size_t i = 0; i + 2 < items.size(); i += 3) {
                map.code_bytes = items[i].size() / 2;
                std::u32string first = utf16_hex(items[i + 2]);
                for (std::uint32_t code = hex_value(items[i]); code <= hex_value(items[i + 1]) && !first.empty(); ++code) {
                    map.codes[code] = first;
                    ++first.back();
                }
            }
        }
    }
    return map;
}

// Follows Tf, Tj, TJ, ' and " through a page's content.
class TextReader : public QPDFObjectHandle::ParserCallbacks {
public:
    explicit TextReader(QPDFObjectHandle fonts) : fonts_(fonts) {}
    void handleObject(QPDFObjectHandle object) override
    {
        if (!object.isOperator()) {
            operands_.push_back(object);
            return;
        }
        const std::string op = object.getOperatorValue();
        if (op == "Tf" && !operands_.empty() && operands_.front().isName()) {
            map_ = read_cmap(fonts_.isDictionary() ? fonts_.getKey(operands_.front().getName()) : QPDFObjectHandle());
        } else if ((op == "Tj" || op == "'" || op == "\"") && !operands_.empty()) {
            show(operands_.back());
        } else if (op == "TJ" && !operands_.empty() && operands_.back().isArray()) {
            for (QPDFObjectHandle item : operands_.back().aitems()) show(item);
        } else if (op == "ET") {
            text_ += U' ';
        }
        operands_.clear();
    }
    void handleEOF() override {}
    const std::u32string& text() const { return text_; }

private:
    void show(QPDFObjectHandle string)
    {
        if (!string.isString()) return;
        const std::string bytes = string.getStringValue();
        for (std::size_t i = 0; i + map_.code_bytes <= bytes.size(); i += map_.code_bytes) {
            std::uint32_t code = 0;
            for (std::size_t k = 0; k < map_.code_bytes; ++k) code = code << 8 | static_cast<unsigned char>(bytes[i + k]);
            if (const auto found = map_.codes.find(code); found != map_.codes.end()) text_ += found->second;
        }
    }

    QPDFObjectHandle fonts_;
    UnicodeMap map_;
    std::vector<QPDFObjectHandle> operands_;
    std::u32string text_;
};

} // namespace

void write_synthetic_scan(const std::filesystem::path& target)
{
    std::unique_ptr<cairo_surface_t, SurfaceFree> image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, WIDTH, HEIGHT));
    {
        std::unique_ptr<cairo_t, ContextFree> paint(cairo_create(image.get()));
        cairo_set_source_rgb(paint.get(), 1, 1, 1);
        cairo_paint(paint.get());
    }
    draw_text(image.get());

    // 600 x 180 pt for 1500 x 450 px, lower-left corner 60 pt up the page.
    std::unique_ptr<cairo_surface_t, SurfaceFree> pdf(cairo_pdf_surface_create(target.c_str(), 600, 300));
    std::unique_ptr<cairo_t, ContextFree> draw(cairo_create(pdf.get()));
    cairo_translate(draw.get(), 0, 300 - 60 - 180);
    cairo_scale(draw.get(), 600.0 / WIDTH, 180.0 / HEIGHT);
    cairo_set_source_surface(draw.get(), image.get(), 0, 0);
    cairo_paint(draw.get());
    draw.reset();
    cairo_surface_finish(pdf.get());
    if (cairo_surface_status(pdf.get()) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cannot write the scan");
}

int page_count(const std::filesystem::path& pdf)
{
    QPDF document;
    document.setSuppressWarnings(true);
    document.processFile(pdf.c_str());
    return int(QPDFPageDocumentHelper(document).getAllPages().size());
}

std::string first_page_text(const std::filesystem::path& pdf)
{
    QPDF document;
    document.setSuppressWarnings(true);
    document.processFile(pdf.c_str());
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(document).getAllPages();
    if (pages.empty()) return "";
    QPDFObjectHandle resources = pages.front().getAttribute("/Resources", false);
    TextReader reader(resources.isDictionary() ? resources.getKey("/Font") : QPDFObjectHandle());
    pages.front().parseContents(&reader);
    return encode_utf8(reader.text());
}

} // namespace vorlin::self_check
