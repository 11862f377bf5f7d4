#include "pdf/image_regions.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vorlin::pdf {

namespace {

bool contains_image(FPDF_PAGEOBJECT form, int level)
{
    const int count = FPDFFormObj_CountObjects(form);
    for (int i = 0; i < count; ++i) {
        FPDF_PAGEOBJECT object = FPDFFormObj_GetObject(form, static_cast<unsigned long>(i));
        const int type = FPDFPageObj_GetType(object);
        if (type == FPDF_PAGEOBJ_IMAGE) return true;
        if (type == FPDF_PAGEOBJ_FORM && level < MAX_FORM_DEPTH && contains_image(object, level + 1)) return true;
    }
    return false;
}

// A transformation of PDF space: x' = a x + c y + e, y' = b x + d y + f.
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// The transformation that applies `inner` first, then `outer`: the product
// inner x outer, as PDF writes matrices for row vectors.
Matrix compose(const Matrix& inner, const Matrix& outer)
{
    return {inner.a * outer.a + inner.b * outer.c, inner.a * outer.b + inner.b * outer.d,
            inner.c * outer.a + inner.d * outer.c, inner.c * outer.b + inner.d * outer.d,
            inner.e * outer.a + inner.f * outer.c + outer.e, inner.e * outer.b + inner.f * outer.d + outer.f};
}

// The bounds of an image object in the rendering's pixels; `to_page` takes
// the space the object lies in (a form's, for an image inside a form) to
// the page's.
std::optional<Rect> image_rect(const pdfium::Page& page, FPDF_PAGEOBJECT object, const Matrix& to_page,
                               const Rendering& rendering)
{
    float left = 0, bottom = 0, right = 0, top = 0;
    if (!FPDFPageObj_GetBounds(object, &left, &bottom, &right, &top)) return std::nullopt;
    const double corners[4][2] = {{left, bottom}, {left, top}, {right, bottom}, {right, top}};
    Rect rect{rendering.width(), rendering.height(), 0, 0};
    for (const auto& corner : corners) {
        const double x_page = to_page.a * corner[0] + to_page.c * corner[1] + to_page.e;
        const double y_page = to_page.b * corner[0] + to_page.d * corner[1] + to_page.f;
        if (!std::isfinite(x_page) || !std::isfinite(y_page)) return std::nullopt;
        int x = 0, y = 0;
        if (!FPDF_PageToDevice(page.get(), 0, 0, rendering.width(), rendering.height(), 0, x_page, y_page, &x, &y))
            return std::nullopt;
        rect.left = std::min(rect.left, x);
        rect.top = std::min(rect.top, y);
        rect.right = std::max(rect.right, x);
        rect.bottom = std::max(rect.bottom, y);
    }
    rect.left = std::max(rect.left, 0);
    rect.top = std::max(rect.top, 0);
    rect.right = std::min(rect.right, rendering.width());
    rect.bottom = std::min(rect.bottom, rendering.height());
    if (rect.right <= rect.left || rect.bottom <= rect.top) return std::nullopt;
    return rect;
}

// Adds the bounds of every image object below `object` (itself included),
// descending into forms as has_images does. False once there are more
// than `most` of them.
bool collect_images(const pdfium::Page& page, FPDF_PAGEOBJECT object, const Matrix& to_page, int level,
                    const Rendering& rendering, std::vector<Rect>& out, std::size_t most)
{
    const int type = FPDFPageObj_GetType(object);
    if (type == FPDF_PAGEOBJ_IMAGE) {
        if (const auto rect = image_rect(page, object, to_page, rendering)) out.push_back(*rect);
        return out.size() <= most;
    }
    if (type != FPDF_PAGEOBJ_FORM || level > MAX_FORM_DEPTH) return true;
    FS_MATRIX own{};
    if (!FPDFPageObj_GetMatrix(object, &own)) return true;
    const Matrix inner = compose({own.a, own.b, own.c, own.d, own.e, own.f}, to_page);
    const int count = FPDFFormObj_CountObjects(object);
    for (int i = 0; i < count; ++i)
        if (!collect_images(page, FPDFFormObj_GetObject(object, static_cast<unsigned long>(i)), inner, level + 1,
                            rendering, out, most))
            return false;
    return true;
}

bool touch(const Rect& a, const Rect& b)
{
    return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

Rect merged(const Rect& a, const Rect& b)
{
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

} // namespace

bool has_images(const pdfium::Page& page)
{
    const int count = FPDFPage_CountObjects(page.get());
    for (int i = 0; i < count; ++i) {
        FPDF_PAGEOBJECT object = FPDFPage_GetObject(page.get(), i);
        const int type = FPDFPageObj_GetType(object);
        if (type == FPDF_PAGEOBJ_IMAGE) return true;
        if (type == FPDF_PAGEOBJ_FORM && contains_image(object, 2)) return true;
    }
    return false;
}

std::optional<std::vector<Rect>> image_regions(const pdfium::Page& page, const Rendering& rendering)
{
    // Far more images than regions are kept: many small ones (a mosaic of
    // tiles, a scanned figure in strips) merge into few.
    constexpr std::size_t MOST_IMAGES = 4'096;
    std::vector<Rect> images;
    const int count = FPDFPage_CountObjects(page.get());
    for (int i = 0; i < count; ++i)
        if (!collect_images(page, FPDFPage_GetObject(page.get(), i), Matrix{}, 1, rendering, images, MOST_IMAGES))
            return std::nullopt;

    std::vector<Rect> regions;
    for (const Rect& rect : images) {
        // Merged as they come: a region that touches others swallows them.
        Rect grown = rect;
        for (bool again = true; again;) {
            again = false;
            for (auto it = regions.begin(); it != regions.end(); ++it) {
                if (!touch(*it, grown)) continue;
                grown = merged(*it, grown);
                regions.erase(it);
                again = true;
                break;
            }
        }
        regions.push_back(grown);
        if (regions.size() > MAX_REGIONS) return std::nullopt;
    }
    const double scale = rendering.pixels_per_point();
    const double side = MIN_REGION_SIDE * scale;
    const double area = MIN_REGION_AREA * scale * scale;
    std::erase_if(regions, [&](const Rect& r) {
        const double w = r.right - r.left, h = r.bottom - r.top;
        return w < side || h < side || w * h < area;
    });
    std::sort(regions.begin(), regions.end(),
              [](const Rect& a, const Rect& b) { return std::pair(a.top, a.left) < std::pair(b.top, b.left); });
    return regions;
}

} // namespace vorlin::pdf
