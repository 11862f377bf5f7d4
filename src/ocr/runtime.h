#pragma once

// The private OCR engine: found only in the program's runtime folder,
// verified once, and run on one page image at a time.

#include "core/limits.h"
#include "core/pdf_models.h"
#include "ocr/image.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlin::ocr {

inline constexpr double MIN_ORIENTATION_CONFIDENCE = 5;

// The runtime folder: beside the program's bin folder in the build tree, in
// lib/vorlin-reader once installed; never the search path.
std::filesystem::path runtime_folder();

// (engine executable, language data folder) of a runtime folder, verified
// against its manifest. The first success is remembered; a failure is not.
class Engine {
public:
    explicit Engine(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::pair<std::filesystem::path, std::filesystem::path> locate();

    // The time limits of the two passes (shorter ones only in tests).
    std::chrono::milliseconds orientation_limit = ORIENTATION_LIMIT;
    std::chrono::milliseconds recognition_limit = RECOGNITION_LIMIT;

    // How many engine processes run at once (two unless told otherwise):
    // the passes of pages and of parts of pages take their turns in the
    // order they ask for them.
    void set_engines(int count);

    // One engine's turn, held while its process runs.
    class Turn {
    public:
        explicit Turn(Engine& engine);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        Engine& engine_;
    };

private:
    std::filesystem::path folder_;
    std::mutex mutex_;
    std::optional<std::pair<std::filesystem::path, std::filesystem::path>> found_;
    std::mutex turns_mutex_;
    std::condition_variable turns_;
    int engines_ = 2, running_ = 0;
    std::uint64_t asked_ = 0, served_ = 0;
};

// The process's engine, in runtime_folder().
std::pair<std::filesystem::path, std::filesystem::path> engine();

// How many engine processes the process's engine runs at once.
void set_engines(int count);

// How an image is recognised: `detect` goes through the orientation pass
// first and is turned upright (a poor turned reading is weighed against the
// image as it stands); `page_first` (a whole page) and
// `assumed_upright` (a region cut from a page whose text tells its
// orientation) are recognised as they stand, and asked their orientation
// only when they read poorly (see reads_well: a page scanned turned, a
// picture pasted in turned), keeping the turned reading when it has more
// confident words. A page that gives no words at all is asked too (upside
// down, the engine may find no line); a region that gives none is a picture
// without text. A whole page whose ink shows lines running down it or
// hanging upside down (see ocr/layout.h) is asked first; a poor turned
// reading is then weighed against the page as it stands. A whole page that
// reads poorly while the orientation pass is unsure (a page of a few lines
// gives it too little to go on) is read turned too: the way its sideways
// words run, and the opposite way, or else upside down. The first reading
// that reads well is kept, or else the one with the most confident words.
enum class Orientation { detect, page_first, assumed_upright };

// What a reading tells of its own worth: its OCR words, those at least
// MIN_OCR_CONFIDENCE, those of four letters or more and, of these, the ones
// taller than wide in the image they were read in (the engine read a line
// that runs down the page: a page turned by a quarter). `turn` is the
// clockwise turn that would set the sideways words' letters upright, by the
// way most of them run (0 when none tells).
struct ReadingQuality {
    std::size_t words = 0, confident = 0, long_words = 0, sideways = 0;
    int turn = 0;
};
ReadingQuality quality_of(const std::vector<Word>& words);

// Whether a reading may be trusted: it has OCR words, at least half of them
// confident, and at most half of its long words lie sideways.
bool reads_well(const ReadingQuality& quality);
bool reads_well(const std::vector<Word>& words);

// The engine passes this process has run, and their time (each pass's own
// wall time, summed over the threads that ran them).
struct PassCounts {
    int orientation = 0, recognition = 0;
    double orientation_seconds = 0, recognition_seconds = 0;
};
PassCounts pass_counts();

// Recognises one image (left unchanged); `folder` is the caller's scratch
// folder. Words come in reading order, boxes in the image's own pixels. With
// `parts` 2 or more, a large image is read by two engines at once, cut in
// two where no line or column of text crosses (see ocr/layout.h); the caller
// asks for it when an engine would otherwise stand idle, or when the first
// page is awaited.
std::vector<Word> recognize(const RgbImage& image, const std::filesystem::path& folder,
                            Orientation orientation = Orientation::detect, int parts = 1);
std::vector<Word> recognize(Engine& engine, const RgbImage& image, const std::filesystem::path& folder,
                            Orientation orientation = Orientation::detect, int parts = 1);

// The box of the turned image mapped back to the page image of `size`
// (width, height) that was turned clockwise by `angle`.
Box rotate_box(const Box& box, int angle, std::pair<double, double> size);

// The angle of an orientation report: Rotate modulo 360 when the orientation
// confidence is at least 5, else 0.
int orientation_angle(std::string_view report);

// Words of an hOCR document, boxes mapped through rotate_box.
std::vector<Word> parse_hocr(std::string_view hocr, int angle, std::pair<double, double> size);

} // namespace vorlin::ocr
