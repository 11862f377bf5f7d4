#pragma once

// One PDF page turned into a PageAnalysis: its rendering and text layer, the
// OCR decision (the whole page, its image regions or nothing), the
// recognition and the OCR page cache.

#include "core/pdf_models.h"
#include "ocr/image.h"
#include "ocr/runtime.h"
#include "pdf/pdfium.h"
#include "pdf/rendering.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace vorlin::pdf {

// Whether the centre of any boxed glyph of `native` lies in the word's box.
bool overlaps(const Word& word, const std::vector<Word>& native);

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
    int parts = 1; // engines that may share the image (see ocr::recognize)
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

} // namespace vorlin::pdf
