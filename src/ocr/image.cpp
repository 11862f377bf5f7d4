#include "ocr/image.h"

#include <png.h>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <cerrno>
#include <new>
#include <cstdio>
#include <memory>
#include <system_error>

namespace vorlin {

namespace {
constexpr std::size_t HUGE_PAGE = std::size_t(2) << 20;
}

RgbaImage::RgbaImage(int w, int h) : width(w), height(h)
{
    // An empty raster keeps the sides it was given but owns no memory, so data() is null.
    if (w <= 0 || h <= 0) return;
#ifdef __linux__
    if (size() >= 4 * HUGE_PAGE) {
        // Rounded up to whole huge pages: 2000 by 1500 pixels need 12,000,000 bytes, which become
        // 6 pages or 12,582,912 bytes.
        const std::size_t bytes = (size() + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) throw std::bad_alloc();
        madvise(memory, bytes, MADV_HUGEPAGE); // a hint: without it the pages are merely small
        pixels_ = decltype(pixels_)(static_cast<std::uint8_t*>(memory), RasterRelease{bytes});
        return;
    }
#endif
    // reset() leaves the deleter's mapped at 0, so this memory goes back through free.
    pixels_.reset(static_cast<std::uint8_t*>(std::calloc(size(), 1)));
    if (!pixels_) throw std::bad_alloc();
}

void RasterRelease::operator()(std::uint8_t* p) const
{
#ifdef __linux__
    if (mapped) {
        munmap(p, mapped);
        return;
    }
#endif
    std::free(p);
}

namespace {

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

void write_png(const RgbImage& image, const std::filesystem::path& path)
{
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "wb"));
    if (!file) throw std::filesystem::filesystem_error("open", path, std::error_code(errno, std::generic_category()));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        throw std::bad_alloc();
    }
    if (setjmp(png_jmpbuf(png))) {
        // A write the file refused keeps its own error (a full disk).
        const int error = std::ferror(file.get()) && errno != 0 ? errno : EIO;
        png_destroy_write_struct(&png, &info);
        throw std::filesystem::filesystem_error("write png", path, std::error_code(error, std::generic_category()));
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1); // the file lives for one page; speed matters more than size
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) png_write_row(png, const_cast<png_bytep>(image.at(0, y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fflush(file.get()) != 0)
        throw std::filesystem::filesystem_error("write", path, std::error_code(errno, std::generic_category()));
}

RgbImage read_png(const std::filesystem::path& path)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        throw std::filesystem::filesystem_error(png.message, path, std::make_error_code(std::errc::io_error));
    png.format = PNG_FORMAT_RGB;
    RgbImage image(static_cast<int>(png.width), static_cast<int>(png.height));
    // With no background given, transparent pixels are blended onto what the buffer holds, here
    // the constructor's white fill.
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        throw std::filesystem::filesystem_error(png.message, path, std::make_error_code(std::errc::io_error));
    }
    return image;
}

// The angle must be one of the three handled, since every value but 180 gets the swapped canvas.
// At 90 degrees the top left pixel of a 2 by 3 image goes to (2, 0), the top right of the 3 by 2
// result.
RgbImage turned_clockwise(const RgbImage& image, int angle)
{
    const int w = image.width, h = image.height;
    RgbImage out = angle == 180 ? RgbImage(w, h) : RgbImage(h, w);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int nx = x, ny = y;
            if (angle == 90) {
                nx = h - 1 - y;
                ny = x;
            } else if (angle == 180) {
                nx = w - 1 - x;
                ny = h - 1 - y;
            } else if (angle == 270) {
                nx = y;
                ny = w - 1 - x;
            }
            const std::uint8_t* from = image.at(x, y);
            std::uint8_t* to = out.at(nx, ny);
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    }
    return out;
}

} // namespace vorlin
