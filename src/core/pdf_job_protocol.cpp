#include "core/pdf_job_protocol.h"

#include "core/file_descriptor.h"
#include "core/limits.h"
#include "core/utf8.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vorlin {

namespace fs = std::filesystem;

namespace {

// Reads an enum value from its JSON name. An unknown name throws from nlohmann's own exception
// family, so a caller can handle it together with a missing key or a wrong type.
template <class Enum>
Enum named(const nlohmann::json& json)
{
    const std::string name = json.get<std::string>();
    if (const std::optional<Enum> value = parse_name<Enum>(name)) return *value;
    throw nlohmann::json::other_error::create(501, "unknown name: " + name, &json);
}

template <class Enum>
std::string name(Enum value)
{
    return std::string(name_of(value));
}

// A path as JSON: its text when it is UTF-8 (nearly always), else its bytes
// in hexadecimal as {"hex": "…"}, since a Linux file name may be any bytes
// and JSON text holds only Unicode.
nlohmann::ordered_json path_json(const fs::path& path)
{
#ifdef _WIN32
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    const std::string& bytes = path.native();
    if (decode_utf8(bytes)) return bytes;
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Made unsigned first, because a negative char would give a negative index into DIGITS.
        // The high digit comes first: byte 0xE9 becomes "e9".
        const auto byte = static_cast<unsigned char>(c);
        hex += DIGITS[byte >> 4];
        hex += DIGITS[byte & 15];
    }
    return {{"hex", hex}};
#endif
}

// Undoes path_json: a string is the path's text, and otherwise an object with "hex" is required,
// since at() throws for anything else.
fs::path path_from(const nlohmann::json& json)
{
    if (json.is_string()) return fs::path(json.get<std::string>());
    const std::string& hex = json.at("hex").get_ref<const std::string&>();
    // No file name is longer than this; what is, is no job of ours.
    constexpr std::size_t MOST = 2 * 65'536;
    // An odd count would leave the last byte without its second digit.
    if (hex.size() % 2 != 0 || hex.size() > MOST)
        throw nlohmann::json::other_error::create(501, "bad path bytes", &json);
    const auto digit = [&](char c) {
        // Takes only the lower-case digits that path_json writes, so "E9" throws.
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        throw nlohmann::json::other_error::create(501, "bad path bytes", &json);
    };
    std::string bytes;
    // Two digits make one byte: "e9" gives 14 << 4 | 9, which is 233 or 0xE9.
    for (std::size_t i = 0; i < hex.size(); i += 2) bytes += static_cast<char>(digit(hex[i]) << 4 | digit(hex[i + 1]));
    return fs::path(bytes);
}

} // namespace

void to_json(nlohmann::ordered_json& json, const PdfJobFile& file)
{
    const PdfJob& job = file.job;
    json = nlohmann::ordered_json::object();
    json["source"] = path_json(job.source);
    json["output"] = job.output ? path_json(*job.output) : nullptr;
    // The operation is derived from whether an output is present. from_json reverses this:
    // "preserve" requires an output path, while "analyse" clears the output without looking at
    // that key.
    json["operation"] = job.output ? "preserve" : "analyse";
    json["options"] = {{"percent", job.options.percent()}, {"min_length", job.options.min_length()}};
    json["folder"] = path_json(file.folder);
    json["cache"] = path_json(file.cache);
    json["progress"] = path_json(file.progress);
    json["ocr"] = name(job.ocr);
    json["limit"] = job.limit ? nlohmann::ordered_json(*job.limit) : nullptr;
}

void from_json(const nlohmann::json& json, PdfJobFile& file)
{
    PdfJob& job = file.job;
    job.source = path_from(json.at("source"));
    const std::string operation = json.at("operation").get<std::string>();
    if (operation == "preserve")
        job.output = path_from(json.at("output"));
    else if (operation == "analyse")
        job.output.reset();
    else
        throw nlohmann::json::other_error::create(501, "unknown operation: " + operation, &json);
    // Absent options leave what the job already holds, which is the defaults in a new PdfJobFile;
    // limit and ocr below are reset instead.
    if (json.contains("options")) {
        const nlohmann::json& options = json.at("options");
        job.options = Options(options.at("percent").get<int>(), options.at("min_length").get<int>());
    }
    job.limit.reset();
    if (json.contains("limit") && !json.at("limit").is_null()) job.limit = json.at("limit").get<long>();
    job.ocr = json.contains("ocr") ? named<OcrPolicy>(json.at("ocr")) : OcrPolicy::Auto;
    file.folder = path_from(json.at("folder"));
    file.cache = path_from(json.at("cache"));
    file.progress = path_from(json.at("progress"));
}

void to_json(nlohmann::ordered_json& json, const PdfJobResult& result)
{
    json = {{"text", result.text},
            {"warnings", result.warnings},
            {"words", result.words},
            {"ocr_pages", result.ocr_pages},
            {"pages", result.pages},
            {"state", name(result.state)}};
}

void from_json(const nlohmann::json& json, PdfJobResult& result)
{
    result.text = json.at("text").get<std::string>();
    result.warnings = json.at("warnings").get<std::vector<std::string>>();
    result.words = json.at("words").get<std::int64_t>();
    result.ocr_pages = json.at("ocr_pages").get<int>();
    // The one optional key: a result without "pages" counts as 0, while the others throw when
    // missing.
    result.pages = json.value("pages", 0);
    result.state = named<ResultState>(json.at("state"));
}

void to_json(nlohmann::ordered_json& json, const PdfJobReport& report)
{
    if (report.result)
        json = {{"status", "ok"}, {"result", *report.result}};
    else
        json = {{"status", "error"}, {"message", report.message}};
}

void from_json(const nlohmann::json& json, PdfJobReport& report)
{
    // Cleared first, so a reused report cannot keep a result beside a new message, or the reverse.
    report = {};
    if (json.at("status") == "ok")
        report.result = json.at("result").get<PdfJobResult>();
    else
        report.message = json.at("message").get<std::string>();
}

void write_protocol_file(const fs::path& file, const nlohmann::ordered_json& value)
{
    // The system's own error: a full disk is told as such.
    if (const int error = write_whole_file(file, value.dump(-1, ' ', true)))
        throw fs::filesystem_error("write", file, std::error_code(error, std::generic_category()));
}

std::optional<PdfJobReport> read_report(const fs::path& file)
{
    std::error_code error;
    // The size is tested before anything is read, so an oversized report is never loaded into
    // memory.
    if (!fs::is_regular_file(file, error) || fs::file_size(file, error) > MAX_REPORT || error) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str()).get<PdfJobReport>();
}

void write_progress(const fs::path& file, const PdfProgress& progress)
{
    const nlohmann::ordered_json json = {{"percent", progress.percent},
                                         {"done", progress.done},
                                         {"pages", progress.pages},
                                         {"ocr", progress.ocr},
                                         {"text", progress.text}};
    // Rewritten in place, so the runner may catch the file empty or cut short; read_progress
    // answers nothing then, and the next reading can succeed.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << json.dump();
}

std::optional<PdfProgress> read_progress(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    // Up to 255 bytes are read, ample for the one short object that write_progress makes.
    char buffer[256] = {};
    in.read(buffer, sizeof buffer - 1);
    // With exceptions switched off, bad JSON gives a discarded value, which fails the is_object
    // test below.
    const nlohmann::json json = nlohmann::json::parse(std::string_view(buffer, std::size_t(in.gcount())), nullptr,
                                                      false);
    // The type of "text" is tested beforehand because get would convert a negative number
    // silently, turning -1 into a huge byte count.
    if (!json.is_object() || !json.contains("text") || !json["text"].is_number_unsigned()) return std::nullopt;
    try {
        PdfProgress progress{json.at("percent").get<int>(), json.at("done").get<int>(), json.at("pages").get<int>(),
                             json.at("ocr").get<bool>(), json.at("text").get<std::uint64_t>()};
        // Values can have the right types and still make no sense: 12 pages done out of 10 gives
        // nothing.
        const bool sound = progress.percent >= 0 && progress.percent <= 100 && progress.pages >= 0 &&
                           progress.pages <= MAX_PAGES && progress.done >= 0 && progress.done <= progress.pages;
        return sound ? std::optional(progress) : std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

} // namespace vorlin
