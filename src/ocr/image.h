#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <vector>

namespace vorlin {

// An 8-bit RGB raster, rows top to bottom, three bytes a pixel.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    RgbImage() = default;
    RgbImage(int w, int h, std::uint8_t fill = 255)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3, fill)
    {
    }
    std::uint8_t* at(int x, int y) { return &pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3]; }
    const std::uint8_t* at(int x, int y) const { return &pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3]; }
};

// Gives back the memory of an RgbaImage.
struct RasterRelease {
    std::size_t mapped = 0; // bytes mapped, or 0 for calloc memory
    void operator()(std::uint8_t* p) const;
};

// An 8-bit RGBA raster, not premultiplied; starts fully transparent. Its
// memory comes zeroed from the system, so a page-sized overlay costs nothing
// where nothing is painted; on Linux a large one asks for huge pages, which
// turns thousands of page faults into a few dozen.
class RgbaImage {
public:
    int width = 0;
    int height = 0;

    RgbaImage() = default;
    RgbaImage(int w, int h);

    std::size_t size() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4; }
    std::uint8_t* data() { return pixels_.get(); }
    const std::uint8_t* data() const { return pixels_.get(); }
    std::uint8_t* at(int x, int y) { return data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4; }
    const std::uint8_t* at(int x, int y) const { return data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4; }

private:
    std::unique_ptr<std::uint8_t[], RasterRelease> pixels_;
};

// Writes the image as PNG (libpng); throws std::filesystem::filesystem_error.
void write_png(const RgbImage& image, const std::filesystem::path& path);

// Reads a PNG of any colour type as 8-bit RGB (alpha and gamma dropped).
RgbImage read_png(const std::filesystem::path& path);

// The image turned clockwise by 90, 180 or 270 degrees, on a canvas that
// holds all of it (width and height swap for 90 and 270).
RgbImage turned_clockwise(const RgbImage& image, int angle);

} // namespace vorlin
