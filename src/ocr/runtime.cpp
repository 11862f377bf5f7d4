#include "ocr/runtime.h"

#include "core/errors.h"
#include "core/process.h"
#include "ocr/integrity.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

namespace vorlin::ocr {
namespace {

namespace fs = std::filesystem;

// Pages are recognised on several threads at once, and hOCR is parsed on
// each: the XML library is set up once, on the main thread, at start.
[[maybe_unused]] const bool xml_ready = (xmlInitParser(), true);

#ifdef _WIN32
constexpr const char* BINARY = "tesseract.exe";
#else
constexpr const char* BINARY = "bin/tesseract";
#endif

constexpr const char* LANGUAGES[] = {"spa", "eng", "osd"};

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct CharFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
};

std::string property(const xmlNode* node, const char* name)
{
    std::unique_ptr<xmlChar, CharFree> value(xmlGetProp(const_cast<xmlNode*>(node), BAD_CAST name));
    return value ? reinterpret_cast<const char*>(value.get()) : "";
}

bool has_class(const xmlNode* node, std::string_view token)
{
    std::istringstream classes(property(node, "class"));
    for (std::string item; classes >> item;)
        if (item == token) return true;
    return false;
}

std::string all_text(const xmlNode* node)
{
    std::unique_ptr<xmlChar, CharFree> value(xmlNodeGetContent(const_cast<xmlNode*>(node)));
    return value ? reinterpret_cast<const char*>(value.get()) : "";
}

// "<keyword> a b c d" with single spaces and unsigned integers, the keyword
// not preceded by a letter, digit or underscore.
std::optional<Box> four_numbers(const std::string& title, const char* keyword)
{
    const std::regex pattern(std::string("(?:^|[^A-Za-z0-9_])") + keyword + " ([0-9]+) ([0-9]+) ([0-9]+) ([0-9]+)");
    std::smatch match;
    if (!std::regex_search(title, match, pattern)) return std::nullopt;
    return Box{std::stod(match[1]), std::stod(match[2]), std::stod(match[3]), std::stod(match[4])};
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

void add_word(const xmlNode* element, int angle, std::pair<double, double> size, std::vector<Word>& out)
{
    const std::string title = property(element, "title");
    const auto box = four_numbers(title, "bbox");
    if (!box) return;
    Word word;
    word.origin = WordOrigin::Ocr;
    word.angle = angle;
    word.box = rotate_box(*box, angle, size);
    std::smatch confidence;
    word.confidence = std::regex_search(title, confidence, std::regex("x_wconf ([0-9]+)")) ? std::stod(confidence[1]) : 0;

    const auto collect = [&](auto&& self, const xmlNode* node) -> void {
        for (const xmlNode* child = node->children; child; child = child->next) {
            if (child->type != XML_ELEMENT_NODE) continue;
            if (has_class(child, "ocrx_cinfo")) {
                if (const auto char_box = four_numbers(property(child, "title"), "x_bboxes")) {
                    Glyph glyph;
                    glyph.text = all_text(child);
                    glyph.box = rotate_box(*char_box, angle, size);
                    word.glyphs.push_back(std::move(glyph));
                }
            }
            self(self, child);
        }
    };
    collect(collect, element);
    if (word.glyphs.empty()) {
        word.text = trimmed(all_text(element));
    } else {
        for (const Glyph& glyph : word.glyphs) word.text += glyph.text;
    }
    if (!word.text.empty()) out.push_back(std::move(word));
}

void words_below(const xmlNode* node, int angle, std::pair<double, double> size, std::vector<Word>& out)
{
    for (const xmlNode* child = node; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        if (has_class(child, "ocrx_word")) add_word(child, angle, size, out);
        words_below(child->children, angle, size, out);
    }
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

fs::path runtime_folder()
{
    std::error_code ec;
    const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec || executable.empty()) throw fs::filesystem_error("locate the program", ec);
    // Beside bin/ in the build tree; in the private library folder once installed.
    const fs::path prefix = executable.parent_path().parent_path();
    if (fs::is_directory(prefix / "ocr-runtime", ec)) return prefix / "ocr-runtime";
    return prefix / "lib" / "vorlin-reader" / "ocr-runtime";
}

std::pair<fs::path, fs::path> Engine::locate()
{
    const std::lock_guard lock(mutex_);
    if (found_) return *found_;
    const fs::path executable = folder_ / BINARY;
    const fs::path data = folder_ / "tessdata";
    std::error_code ec;
    bool complete = fs::is_regular_file(executable, ec);
    for (const char* language : LANGUAGES)
        complete = complete && fs::is_regular_file(data / (std::string(language) + ".traineddata"), ec);
    if (!complete)
        throw ConversionError("Falta el motor OCR incluido. Reinstala Vorlin Reader con el instalador completo.");
    if (!fs::is_regular_file(folder_ / "manifest.json", ec))
        throw ConversionError("El paquete OCR no está preparado. Usa el instalador completo de Vorlin Reader.");
    try {
        verify_inventory(folder_, BINARY);
    } catch (const std::exception&) {
        throw ConversionError("El OCR incluido está incompleto o modificado. Reinstala Vorlin Reader.");
    }
    found_ = std::pair{executable, data};
    return *found_;
}

namespace {

// One engine per process: verified at most once.
Engine& process_engine()
{
    static Engine engine(runtime_folder());
    return engine;
}

} // namespace

std::pair<fs::path, fs::path> engine() { return process_engine().locate(); }

Box rotate_box(const Box& box, int angle, std::pair<double, double> size)
{
    const auto [left, top, right, bottom] = box;
    const auto [w, h] = size;
    switch (angle) {
    case 90: return {top, h - right, bottom, h - left};
    case 180: return {w - right, h - bottom, w - left, h - top};
    case 270: return {w - bottom, left, w - top, right};
    default: return box;
    }
}

int orientation_angle(std::string_view report)
{
    const std::string text(report);
    std::smatch rotate, confidence;
    if (!std::regex_search(text, rotate, std::regex("Rotate: ([0-9]+)")) ||
        !std::regex_search(text, confidence, std::regex("Orientation confidence: ([0-9.]+)")))
        return 0;
    double value = 0;
    try {
        value = std::stod(confidence[1]);
    } catch (const std::exception&) {
        return 0;
    }
    if (value < MIN_ORIENTATION_CONFIDENCE) return 0;
    return static_cast<int>(std::stoll(rotate[1].str().substr(0, 9)) % 360);
}

std::vector<Word> parse_hocr(std::string_view hocr, int angle, std::pair<double, double> size)
{
    // The engine's document type declaration is accepted and never loaded.
    std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(hocr.data(), static_cast<int>(hocr.size()), nullptr, nullptr,
                                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) throw std::runtime_error("the OCR result is not well-formed XML");
    std::vector<Word> words;
    words_below(xmlDocGetRootElement(doc.get()), angle, size, words);
    return words;
}

namespace {

std::mutex counts_mutex;
PassCounts counts;

// Adds one pass of `seconds` to the counts.
void counted(int PassCounts::*passes, double PassCounts::*seconds, std::chrono::steady_clock::time_point start)
{
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::lock_guard lock(counts_mutex);
    ++(counts.*passes);
    counts.*seconds += took;
}

// The orientation pass over the image in `png`: the clockwise turn that sets
// it upright, or 0.
int orientation_of(Engine& engine, const fs::path& png)
{
    const auto [executable, data] = engine.locate();
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult report = run_process({{executable.string(), png.string(), "stdout", "--tessdata-dir",
                                               data.string(), "-l", "osd", "--psm", "0"},
                                              std::nullopt, true, engine.orientation_limit});
    counted(&PassCounts::orientation, &PassCounts::orientation_seconds, start);
    return report.timed_out ? 0 : orientation_angle(report.output);
}

bool turned(int angle) { return angle == 90 || angle == 180 || angle == 270; }

std::size_t confident(const std::vector<Word>& words)
{
    return static_cast<std::size_t>(std::count_if(
        words.begin(), words.end(), [](const Word& word) { return word.confidence >= MIN_OCR_CONFIDENCE; }));
}

// The recognition pass over `png`, which holds `image` turned by `angle`.
std::vector<Word> read_words(Engine& engine, const RgbImage& image, const fs::path& png, const fs::path& folder,
                             int angle)
{
    const auto [executable, data] = engine.locate();
    const fs::path base = folder / "ocr-result";
    const fs::path result = folder / "ocr-result.hocr";
    std::error_code ec;
    fs::remove(result, ec);
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult recognition =
        run_process({{executable.string(), png.string(), base.string(), "--tessdata-dir", data.string(), "-l", "spa+eng",
                      "--oem", "1", "--psm", "3", "-c", "hocr_char_boxes=1", "-c", "tessedit_create_hocr=1"},
                     environment_with("OMP_THREAD_LIMIT", "1"), false, engine.recognition_limit});
    counted(&PassCounts::recognition, &PassCounts::recognition_seconds, start);
    if (recognition.timed_out)
        throw ConversionError("El OCR agotó el tiempo de esta página. Divide el documento o mejora el escaneo.");
    if (recognition.status != 0 || !fs::is_regular_file(result, ec))
        throw ConversionError("El motor OCR no pudo reconocer la página.");
    if (fs::file_size(result) > MAX_HOCR) throw ConversionError("El resultado OCR de la página es demasiado grande.");
    return parse_hocr(read_file(result), angle, {static_cast<double>(image.width), static_cast<double>(image.height)});
}

} // namespace

namespace {

// The scratch files of one recognition (the page image and the engine's
// result), removed as soon as it ends, however it ends.
struct ScratchFiles {
    fs::path png, result;
    ~ScratchFiles()
    {
        std::error_code ignored;
        fs::remove(png, ignored);
        fs::remove(result, ignored);
    }
};

} // namespace

std::vector<Word> recognize(Engine& engine, const RgbImage& image, const fs::path& folder, Orientation orientation)
{
    const ScratchFiles scratch{folder / "ocr.png", folder / "ocr-result.hocr"};
    const fs::path& png = scratch.png;
    write_png(image, png);
    if (orientation == Orientation::detect) {
        const int angle = orientation_of(engine, png);
        if (turned(angle)) write_png(turned_clockwise(image, angle), png);
        return read_words(engine, image, png, folder, angle);
    }
    std::vector<Word> words = read_words(engine, image, png, folder, 0);
    const bool nothing = words.empty() && orientation == Orientation::assumed_upright;
    if (nothing || (!words.empty() && confident(words) * 2 >= words.size())) return words; // read well, or a picture
    const int angle = orientation_of(engine, png);
    if (!turned(angle)) return words;
    write_png(turned_clockwise(image, angle), png);
    std::vector<Word> again = read_words(engine, image, png, folder, angle);
    return confident(again) > confident(words) ? again : words;
}

PassCounts pass_counts()
{
    const std::lock_guard lock(counts_mutex);
    return counts;
}

std::vector<Word> recognize(const RgbImage& image, const fs::path& folder, Orientation orientation)
{
    return recognize(process_engine(), image, folder, orientation);
}

} // namespace vorlin::ocr
