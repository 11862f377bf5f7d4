#include "ocr/runtime.h"

#include "core/errors.h"
#include "core/file_descriptor.h"
#include "core/process.h"
#include "core/utf8.h"
#include "ocr/integrity.h"
#include "ocr/layout.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <future>
#include <memory>
#include <regex>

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
    const std::string classes = property(node, "class");
    const std::string_view all(classes);
    for (std::size_t at = all.find(token); at != std::string_view::npos; at = all.find(token, at + 1)) {
        const std::size_t end = at + token.size();
        const bool starts = at == 0 || std::isspace(static_cast<unsigned char>(all[at - 1]));
        if (starts && (end == all.size() || std::isspace(static_cast<unsigned char>(all[end])))) return true;
    }
    return false;
}

std::string all_text(const xmlNode* node)
{
    std::unique_ptr<xmlChar, CharFree> value(xmlNodeGetContent(const_cast<xmlNode*>(node)));
    return value ? reinterpret_cast<const char*>(value.get()) : "";
}

// The unsigned integer at the start of `text` (its digits dropped from
// `text`), or none.
std::optional<double> leading_number(std::string_view& text)
{
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0) return std::nullopt;
    double value = 0;
    if (std::from_chars(text.data(), text.data() + digits, value, std::chars_format::fixed).ec != std::errc())
        return std::nullopt;
    text.remove_prefix(digits);
    return value;
}

// "<keyword> a b c d" with single spaces and unsigned integers, the keyword
// not preceded by a letter, digit or underscore. (Called for every glyph of
// a page: plain scanning, no pattern to build.)
std::optional<Box> four_numbers(std::string_view title, std::string_view keyword)
{
    for (std::size_t at = title.find(keyword); at != std::string_view::npos; at = title.find(keyword, at + 1)) {
        if (at > 0) {
            const char before = title[at - 1];
            if (std::isalnum(static_cast<unsigned char>(before)) || before == '_') continue;
        }
        std::string_view rest = title.substr(at + keyword.size());
        Box box{};
        bool complete = true;
        for (double& value : box) {
            if (rest.empty() || rest.front() != ' ') {
                complete = false;
                break;
            }
            rest.remove_prefix(1);
            const std::optional<double> number = leading_number(rest);
            if (!number) {
                complete = false;
                break;
            }
            value = *number;
        }
        if (complete) return box;
    }
    return std::nullopt;
}

// The number after the first "x_wconf " that has one, or 0.
double word_confidence(std::string_view title)
{
    for (std::size_t at = title.find("x_wconf "); at != std::string_view::npos; at = title.find("x_wconf ", at + 1)) {
        std::string_view rest = title.substr(at + 8);
        if (const std::optional<double> value = leading_number(rest)) return *value;
    }
    return 0;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// A word of the hOCR, boxes as the engine gave them.
void add_word(const xmlNode* element, std::vector<Word>& out)
{
    const std::string title = property(element, "title");
    const auto box = four_numbers(title, "bbox");
    if (!box) return;
    Word word;
    word.origin = WordOrigin::Ocr;
    word.box = *box;
    word.confidence = word_confidence(title);

    const auto collect = [&](auto&& self, const xmlNode* node) -> void {
        for (const xmlNode* child = node->children; child; child = child->next) {
            if (child->type != XML_ELEMENT_NODE) continue;
            if (has_class(child, "ocrx_cinfo")) {
                if (const auto char_box = four_numbers(property(child, "title"), "x_bboxes")) {
                    Glyph glyph;
                    glyph.text = all_text(child);
                    glyph.box = *char_box;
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

void words_below(const xmlNode* node, std::vector<Word>& out)
{
    for (const xmlNode* child = node; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        if (has_class(child, "ocrx_word")) add_word(child, out);
        words_below(child->children, out);
    }
}

// The words of an hOCR document, in the image's own pixels.
std::vector<Word> parse_words(std::string_view hocr)
{
    // The engine's document type declaration is accepted and never loaded.
    std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(hocr.data(), static_cast<int>(hocr.size()), nullptr, nullptr,
                                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) throw std::runtime_error("the OCR result is not well-formed XML");
    std::vector<Word> words;
    words_below(xmlDocGetRootElement(doc.get()), words);
    return words;
}

// Words read from the image turned clockwise by `angle`, boxes mapped back
// to the unturned image of `size`.
void turn_back(std::vector<Word>& words, int angle, std::pair<double, double> size)
{
    for (Word& word : words) {
        word.angle = angle;
        word.box = rotate_box(word.box, angle, size);
        for (Glyph& glyph : word.glyphs)
            if (glyph.box) glyph.box = rotate_box(*glyph.box, angle, size);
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

namespace {

// The angle of an orientation report when the pass is sure of it.
std::optional<int> sure_orientation(std::string_view report)
{
    const std::string text(report);
    std::smatch rotate, confidence;
    if (!std::regex_search(text, rotate, std::regex("Rotate: ([0-9]+)")) ||
        !std::regex_search(text, confidence, std::regex("Orientation confidence: ([0-9.]+)")))
        return std::nullopt;
    double value = 0;
    try {
        value = std::stod(confidence[1]);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (value < MIN_ORIENTATION_CONFIDENCE) return std::nullopt;
    // A quarter turn or none: any other angle is no answer we can turn by.
    const int angle = static_cast<int>(std::stoll(rotate[1].str().substr(0, 9)) % 360);
    if (angle % 90 != 0) return std::nullopt;
    return angle;
}

} // namespace

int orientation_angle(std::string_view report) { return sure_orientation(report).value_or(0); }

std::vector<Word> parse_hocr(std::string_view hocr, int angle, std::pair<double, double> size)
{
    std::vector<Word> words = parse_words(hocr);
    turn_back(words, angle, size);
    return words;
}

void Engine::set_engines(int count)
{
    const std::lock_guard lock(turns_mutex_);
    engines_ = std::max(1, count);
    turns_.notify_all();
}

Engine::Turn::Turn(Engine& engine) : engine_(engine)
{
    std::unique_lock lock(engine_.turns_mutex_);
    const std::uint64_t ticket = engine_.asked_++;
    engine_.turns_.wait(lock, [&] { return ticket == engine_.served_ && engine_.running_ < engine_.engines_; });
    ++engine_.served_;
    ++engine_.running_;
    engine_.turns_.notify_all();
}

Engine::Turn::~Turn()
{
    const std::lock_guard lock(engine_.turns_mutex_);
    --engine_.running_;
    engine_.turns_.notify_all();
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
// it upright, or none when the pass is unsure (or too slow).
std::optional<int> orientation_of(Engine& engine, const fs::path& png)
{
    const auto [executable, data] = engine.locate();
    const Engine::Turn turn(engine);
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult report = run_process({{executable.string(), png.string(), "stdout", "--tessdata-dir",
                                               data.string(), "-l", "osd", "--psm", "0"},
                                              std::nullopt, true, engine.orientation_limit});
    counted(&PassCounts::orientation, &PassCounts::orientation_seconds, start);
    if (report.timed_out) return std::nullopt;
    return sure_orientation(report.output);
}

bool turned(int angle) { return angle == 90 || angle == 180 || angle == 270; }

// The recognition pass over `png` (with its result beside it, in `folder`):
// its words in the image's own pixels.
std::vector<Word> read_words(Engine& engine, const fs::path& png, const fs::path& folder)
{
    const auto [executable, data] = engine.locate();
    const fs::path base = folder / "ocr-result";
    const fs::path result = folder / "ocr-result.hocr";
    std::error_code ec;
    fs::remove(result, ec);
    ProcessResult recognition;
    {
        const Engine::Turn turn(engine);
        const auto start = std::chrono::steady_clock::now();
        recognition = run_process({{executable.string(), png.string(), base.string(), "--tessdata-dir", data.string(),
                                    "-l", "spa+eng", "--oem", "1", "--psm", "3", "-c", "hocr_char_boxes=1", "-c",
                                    "tessedit_create_hocr=1"},
                                   environment_with("OMP_THREAD_LIMIT", "1"), false, engine.recognition_limit});
        counted(&PassCounts::recognition, &PassCounts::recognition_seconds, start);
    }
    if (recognition.timed_out)
        throw ConversionError("El OCR agotó el tiempo de esta página. Divide el documento o mejora el escaneo.");
    if (recognition.status != 0 || !fs::is_regular_file(result, ec)) {
        // The engine writes its result beside the image, in the temporary
        // folder: a disk that took the image but not the result is named.
        const fs::path probe = folder / "espacio";
        if (const int error = write_whole_file(probe, "-"); refused_by_disk(error))
            throw DiskRefusal(error, Disk::Temporary, "OCR result: " + std::generic_category().message(error));
        remove_file_quietly(probe);
        throw ConversionError("El motor OCR no pudo reconocer la página.");
    }
    if (fs::file_size(result) > MAX_HOCR) throw ConversionError("El resultado OCR de la página es demasiado grande.");
    return parse_words(read_file(result));
}

} // namespace

namespace {

// The scratch files of one recognition (the page image, the engine's result
// and the folders of the parts), removed as soon as it ends, however it ends.
struct ScratchFiles {
    fs::path folder;
    fs::path png = folder / "ocr.png";
    fs::path result = folder / "ocr-result.hocr";
    fs::path part(int index) const { return folder / ("parte-" + std::to_string(index + 1)); }
    ~ScratchFiles()
    {
        std::error_code ignored;
        fs::remove(png, ignored);
        fs::remove(result, ignored);
        for (int index : {0, 1}) fs::remove_all(part(index), ignored);
    }
};

// Writes a scratch image for the engine. Scratch folders are in the
// temporary folder (the PDF job's): a disk that refuses the image is named
// as that folder's.
void write_scratch(const RgbImage& image, const fs::path& png)
{
    on_disk(Disk::Temporary, [&] { write_png(image, png); });
}

// Reads `upright`, the image turned clockwise by `angle` (0: as it stands),
// whole or, when `parts` allows and the image has a cut, in two parts on two
// engines at once. Boxes come back in the unturned image of `size`.
std::vector<Word> read_upright(Engine& engine, const RgbImage& upright, const ScratchFiles& scratch, int angle,
                               std::pair<double, double> size, int parts)
{
    const std::optional<Cut> cut = parts >= 2 ? find_cut(upright) : std::nullopt;
    std::vector<Word> words;
    std::error_code ec;
    fs::remove(scratch.png, ec); // never an earlier reading's image
    if (!cut) {
        write_scratch(upright, scratch.png);
        words = read_words(engine, scratch.png, scratch.folder);
    } else {
        const auto read_part = [&](int part) {
            const fs::path folder = scratch.part(part);
            on_disk(Disk::Temporary, [&] { fs::create_directories(folder); });
            write_scratch(part_of(upright, *cut, part), folder / "ocr.png");
            std::vector<Word> found = read_words(engine, folder / "ocr.png", folder);
            // The second part's boxes move past the cut.
            const double dx = part == 1 && !cut->across ? cut->at : 0, dy = part == 1 && cut->across ? cut->at : 0;
            const auto move = [dx, dy](Box& box) { box = {box[0] + dx, box[1] + dy, box[2] + dx, box[3] + dy}; };
            for (Word& word : found) {
                move(word.box);
                for (Glyph& glyph : word.glyphs)
                    if (glyph.box) move(*glyph.box);
            }
            return found;
        };
        // The second part on another thread: its future waits for it on
        // every way out, a failure of the first part included. No column
        // runs across the cut: the first part's words come first.
        std::future<std::vector<Word>> second = std::async(std::launch::async, read_part, 1);
        words = read_part(0);
        std::vector<Word> rest = second.get();
        words.insert(words.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    }
    turn_back(words, angle, size);
    return words;
}

} // namespace

std::vector<Word> recognize(Engine& engine, const RgbImage& image, const fs::path& folder, Orientation orientation,
                            int parts)
{
    const ScratchFiles scratch{folder};
    const std::pair<double, double> size{static_cast<double>(image.width), static_cast<double>(image.height)};
    std::vector<int> tried;
    const auto read_at = [&](int angle) {
        tried.push_back(angle);
        return angle == 0 ? read_upright(engine, image, scratch, 0, size, parts)
                          : read_upright(engine, turned_clockwise(image, angle), scratch, angle, size, parts);
    };
    // The orientation pass, asked at most once.
    bool asked = false;
    std::optional<int> told;
    const auto ask = [&] {
        if (asked) return told;
        asked = true;
        // The page as it stands, unless its reading, the last one, left it there.
        std::error_code ec;
        if (tried != std::vector<int>{0} || !fs::exists(scratch.png, ec)) write_scratch(image, scratch.png);
        told = orientation_of(engine, scratch.png);
        return told;
    };

    // A whole page whose lines run down it or hang upside down is asked its
    // orientation first.
    const bool ask_first = orientation == Orientation::detect ||
                           (orientation == Orientation::page_first && (lines_run_down(image) || lines_upside_down(image)));
    int first = 0;
    if (ask_first)
        if (const std::optional<int> angle = ask(); angle && turned(*angle)) first = *angle;
    std::vector<Word> best = read_at(first);
    ReadingQuality best_quality = quality_of(best);
    if (reads_well(best_quality)) return best;
    if (best.empty() && orientation == Orientation::assumed_upright) return best; // a picture

    // The turns still worth a reading, in order. The ink and the
    // orientation pass may both be wrong: a poor turned reading is weighed
    // against the page as it stands.
    std::vector<int> turns;
    if (const std::optional<int> angle = ask()) {
        turns = {*angle, 0};
    } else if (orientation != Orientation::assumed_upright && !best.empty()) {
        const int way = best_quality.sideways * 2 > best_quality.long_words ? best_quality.turn : 0;
        if (turned(way))
            turns = {way, (way + 180) % 360};
        else
            turns = {180};
    }
    for (const int angle : turns) {
        if (std::find(tried.begin(), tried.end(), angle) != tried.end()) continue;
        std::vector<Word> again = read_at(angle);
        const ReadingQuality quality = quality_of(again);
        if (reads_well(quality)) return again;
        if (quality.confident > best_quality.confident) {
            best = std::move(again);
            best_quality = quality;
        }
    }
    return best;
}

ReadingQuality quality_of(const std::vector<Word>& words)
{
    ReadingQuality quality;
    int ways[4] = {0, 0, 0, 0}; // sideways words whose letters run right, down, left, up
    for (const Word& word : words) {
        if (word.origin != WordOrigin::Ocr) continue;
        ++quality.words;
        quality.confident += word.confidence >= MIN_OCR_CONFIDENCE;
        if (decode_utf8(word.text).value_or(U"").size() < 4) continue;
        ++quality.long_words;
        // Wider than tall in the image it was read in (turned by its angle).
        const double wide = word.box[2] - word.box[0], tall = word.box[3] - word.box[1];
        const bool quarter = word.angle == 90 || word.angle == 270;
        if (quarter ? tall >= wide : wide >= tall) continue;
        ++quality.sideways;
        const Glyph* first = nullptr;
        const Glyph* last = nullptr;
        for (const Glyph& glyph : word.glyphs)
            if (glyph.box) {
                if (!first) first = &glyph;
                last = &glyph;
            }
        if (first == last) continue;
        const auto centre = [](const Box& box, std::size_t axis) { return (box[axis] + box[axis + 2]) / 2; };
        const double dx = centre(*last->box, 0) - centre(*first->box, 0);
        const double dy = centre(*last->box, 1) - centre(*first->box, 1);
        ++ways[std::abs(dy) > std::abs(dx) ? (dy > 0 ? 1 : 3) : (dx > 0 ? 0 : 2)];
    }
    // Letters that run down the image stand upright once it turns clockwise
    // by 270 degrees; up it, by 90; leftwards, by 180.
    constexpr int TURNS[4] = {0, 270, 180, 90};
    const int most = int(std::max_element(std::begin(ways), std::end(ways)) - std::begin(ways));
    if (ways[most] > 0) quality.turn = TURNS[most];
    return quality;
}

bool reads_well(const ReadingQuality& quality)
{
    return quality.words > 0 && quality.confident * 2 >= quality.words && quality.sideways * 2 <= quality.long_words;
}

bool reads_well(const std::vector<Word>& words) { return reads_well(quality_of(words)); }

PassCounts pass_counts()
{
    const std::lock_guard lock(counts_mutex);
    return counts;
}

std::vector<Word> recognize(const RgbImage& image, const fs::path& folder, Orientation orientation, int parts)
{
    return recognize(process_engine(), image, folder, orientation, parts);
}

void set_engines(int count) { process_engine().set_engines(count); }

} // namespace vorlin::ocr
