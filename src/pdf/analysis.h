#pragma once

// One PDF page turned into a PageAnalysis: the 300 dpi rendering, the text
// layer with boxes, colours and weights, the OCR decision and its page cache;
// and the ink coverage of a glyph, from which emphasis is painted.

#include "core/limits.h"
#include "pdf/pdfium.h"
#include "core/pdf_models.h"
#include "ocr/image.h"
#include "ocr/runtime.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorlin::pdf {


// A page rendered at ANALYSIS_DPI, or lower for a page too large for it: the
// RGB pixels and the PDFium bitmap that draws into them (so there is one
// copy). The bitmap also fixes the geometry of every conversion between page
// space and pixels.
struct Rendering {
    RgbImage image;
    pdfium::Bitmap bitmap; // declared after the pixels, released before them
    int dpi = ANALYSIS_DPI;

    int width() const { return image.width; }
    int height() const { return image.height; }
    double pixels_per_point() const { return dpi / 72.0; }
};

// The resolution a page of `width` x `height` points is analysed at: 300 dpi,
// or the highest whole number of dpi at which its rendering keeps within
// MAX_PIXELS and MAX_PAGE_SIDE; nothing below MIN_ANALYSIS_DPI.
std::optional<int> analysis_dpi(double width, double height);

// Renders the whole page, white first, without annotations or form fields.
// Throws ConversionError when the page needs less than MIN_ANALYSIS_DPI.
Rendering render(const pdfium::Page& page);

struct NativeText {
    std::string text; // one code point per text-page character, UTF-8
    std::vector<Word> words;
    bool has_hidden = false;
};

// The page's text layer. Throws ConversionError over MAX_PAGE_CHARACTERS.
NativeText native_text(const pdfium::Page& page, const Rendering& rendering);

// Whether the centre of any boxed glyph of `native` lies in the word's box.
bool overlaps(const Word& word, const std::vector<Word>& native);

// Whether the page shows an image object, looking into nested forms.
bool has_images(const pdfium::Page& page);

// Every channel spans less than 5 levels.
bool is_blank(const RgbImage& image);

// Recognition of one image in a scratch folder (a whole page, or a region
// of one recognised upright); the OCR engine by default.
using Recognizer =
    std::function<std::vector<Word>(const RgbImage&, const std::filesystem::path&, ocr::Orientation)>;

struct AnalysisSettings {
    std::filesystem::path folder;                  // scratch folder for the OCR engine
    std::optional<std::filesystem::path> cache_file; // the page's cache entry, if cached
    bool force = false;                            // recognise anew, never read the cache
    bool ocr_enabled = true;
    Recognizer recognize;                          // empty: the OCR engine
};

// A page with text-layer words and images (and no `force`) is recognised
// only inside its image regions, upright; any other page that needs OCR is
// recognised whole, with the orientation pass.
PageAnalysis analyse(const pdfium::Page& page, const Rendering& rendering, const AnalysisSettings& settings);

// analyse() in three steps, so that recognition can run on another thread
// while the page loop goes on: prepare() and finish() on the thread that
// owns the document (PDFium is not thread-safe), recognise() anywhere.
struct RecognitionTask {
    std::optional<RgbImage> image; // a region cut out; none: the whole rendering
    int left = 0, top = 0;         // where it lies in the rendering
    ocr::Orientation orientation = ocr::Orientation::detect;
};

struct PreparedPage {
    NativeText native;
    PageAnalysis analysis;                    // decided so far: OCR or not, warnings before OCR
    std::optional<std::vector<Word>> cached; // the cache's words, when it had the page
    std::vector<RecognitionTask> tasks;       // what the engine is to read (empty when cached or no OCR)
};

PreparedPage prepare(const pdfium::Page& page, const Rendering& rendering, const AnalysisSettings& settings);

// Runs the tasks one after the other in `folder` (the caller's own scratch
// folder); words come back in page pixels. Needs `rendering` alive.
std::vector<Word> recognise(const PreparedPage& prepared, const Rendering& rendering,
                            const std::filesystem::path& folder, const Recognizer& recognizer);

// Writes the cache record of fresh words, and completes the analysis.
PageAnalysis finish(PreparedPage prepared, std::vector<Word> fresh, const AnalysisSettings& settings);

// Whole-pixel bounds in the page image; left and top included.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The smallest region worth recognising, in points: a line of 10-point text
// with its leading needs 14 points of height (and of width: one short word),
// and a region under 3,600 square points (60 x 60, about 2 x 2 cm) holds no
// more than a logo, an ornament or a rule.
inline constexpr double MIN_REGION_SIDE = 14;
inline constexpr double MIN_REGION_AREA = 3'600;
// Beyond this many image regions a page is recognised whole.
inline constexpr std::size_t MAX_REGIONS = 64;

// The regions of the rendering where the page shows images: the bounds of
// each image object (inside forms too, through their matrices), merged where
// they overlap or touch, clipped to the page, without those too small to
// hold a readable word. Nothing when there are more than MAX_REGIONS (or
// thousands of images): the page is then recognised whole.
std::optional<std::vector<Rect>> image_regions(const pdfium::Page& page, const Rendering& rendering);

struct Patch {
    RgbaImage image; // the ink colour, alpha = the grown ink mask
    Rect rect;
};

// The glyph's own ink grown by a pixel, or nothing when its background is
// not uniform, its ink has too little contrast or an implausible share.
// `margin` is how far around the glyph's box ink is looked for (and its
// background read): two pixels at 300 dpi, fewer at lower resolutions.
inline constexpr int COVERAGE_MARGIN = 2;
inline int coverage_margin(int dpi) { return std::max(1, (COVERAGE_MARGIN * dpi + ANALYSIS_DPI / 2) / ANALYSIS_DPI); }
std::optional<Patch> glyph_coverage(const RgbImage& image, const Glyph& glyph, int margin = COVERAGE_MARGIN);

// The same as a mask and a colour, in buffers kept from call to call (the
// page's emphasis computes one per glyph).
struct InkMask {
    Rect rect;
    std::array<std::uint8_t, 3> colour{};
    std::vector<std::uint8_t> alpha; // rect-sized, row by row
    std::vector<std::uint8_t> rows;  // scratch
    std::vector<float> blurred;      // scratch
};
bool glyph_ink(const RgbImage& image, const Glyph& glyph, InkMask& ink, int margin = COVERAGE_MARGIN);

} // namespace vorlin::pdf
