#include "ocr/page_cache.h"

#include "core/errors.h"
#include "core/file_descriptor.h"
#include "core/utf8.h"
#include "ocr/integrity.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace vorlin::ocr {

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

// Shared by CacheSession and remove_dead_sessions: if the two used different prefixes, the folders
// of ended processes would not be found again.
constexpr const char* SESSION_PREFIX = "vorlin-ocr-session-";

// Shortest decimal form that reads back to the same value, with a
// fractional part when it has no exponent (120.0, 96.5).
void put_float(std::string& out, double value)
{
    // JSON has no form for infinity or NaN. The throw comes while the record is still being built,
    // before write_cache_entry touches the disk.
    if (!std::isfinite(value)) throw std::invalid_argument("not a finite number");
    char buffer[400];
    // Shortest digits, in positional form within the usual range.
    const double magnitude = std::fabs(value);
    const auto format = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16) ? std::chars_format::fixed
                                                                                   : std::chars_format::scientific;
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    std::string text(buffer, error == std::errc() ? end : buffer);
    // 120 comes out as "120" and becomes "120.0"; 96.5 and 1e+16 already show that they are floats
    // and stay as they are.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    out += text;
}

// Writes a quoted JSON string in pure ASCII. Input that decode_utf8 gives no value for is stored
// as a single U+FFFD in place of the whole string.
void put_string(std::string& out, std::string_view utf8)
{
    out += '"';
    for (char32_t c : decode_utf8(utf8).value_or(U"\uFFFD")) {
        if (c == U'"' || c == U'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            // One UTF-16 code unit as a four-digit escape; control characters take this way too,
            // so a newline becomes 000a after the backslash and u.
            const auto unit = [&](unsigned value) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "\\u%04x", value);
                out += hex;
            };
            // JSON escapes hold only 16 bits, so higher code points need a surrogate pair: U+1F600
            // leaves v = 0xF600, whose upper bits give d83d and lower ten bits de00.
            if (c >= 0x10000) {
                const char32_t v = c - 0x10000;
                unit(0xD800 + (v >> 10));
                unit(0xDC00 + (v & 0x3FF));
            } else {
                unit(c);
            }
        }
    }
    out += '"';
}

// A glyph may lack a box and then gets null; a word's box is always present, and read_word refuses
// null there.
void put_box(std::string& out, const std::optional<Box>& box)
{
    if (!box) {
        out += "null";
        return;
    }
    out += '[';
    for (std::size_t i = 0; i < 4; ++i) {
        if (i) out += ", ";
        put_float(out, (*box)[i]);
    }
    out += ']';
}

// Throws the base class, not UnreadableCacheRecord, so read_cache_entry lets it through to its
// caller.
[[noreturn]] void invalid(const std::string& why) { throw InvalidCacheRecord("invalid OCR cache record: " + why); }

std::optional<Box> read_box(const json& value)
{
    if (value.is_null()) return std::nullopt;
    if (!value.is_array() || value.size() != 4) invalid("box");
    Box box{};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!value[i].is_number()) invalid("box");
        box[i] = value[i].get<double>();
    }
    return box;
}

// The result refers into `object`, which must outlive it.
const json& required(const json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end()) invalid(std::string("missing ") + key);
    return *found;
}

std::string read_string(const json& value)
{
    if (!value.is_string()) invalid("text");
    return value.get<std::string>();
}

Glyph read_glyph(const json& object)
{
    if (!object.is_object()) invalid("glyph");
    // An unknown key fails the whole record, so a glyph field added to write_cache_record has to
    // be listed here as well.
    for (const auto& item : object.items())
        if (item.key() != "text" && item.key() != "box" && item.key() != "color" && item.key() != "bold")
            invalid("glyph key " + item.key());
    Glyph glyph;
    glyph.text = read_string(required(object, "text"));
    glyph.box = read_box(required(object, "box"));
    // Colour and boldness may be absent, which leaves the Glyph defaults. A null colour means the
    // same as none, but a null "bold" is refused.
    if (const auto color = object.find("color"); color != object.end() && !color->is_null()) {
        if (!color->is_array() || color->size() != 3) invalid("color");
        Color rgb{};
        for (std::size_t i = 0; i < 3; ++i) {
            if (!(*color)[i].is_number_integer()) invalid("color");
            rgb[i] = (*color)[i].get<int>();
        }
        glyph.color = rgb;
    }
    if (const auto bold = object.find("bold"); bold != object.end()) {
        if (!bold->is_boolean()) invalid("bold");
        glyph.bold = bold->get<bool>();
    }
    return glyph;
}

Word read_word(const json& object)
{
    if (!object.is_object()) invalid("word");
    Word word;
    word.text = read_string(required(object, "text"));
    const json& glyphs = required(object, "glyphs");
    if (!glyphs.is_array()) invalid("glyphs");
    for (const json& glyph : glyphs) word.glyphs.push_back(read_glyph(glyph));
    const auto box = read_box(required(object, "box"));
    if (!box) invalid("word box");
    word.box = *box;
    // Origins are stored by name, so renaming one makes the entries already written with the old
    // name invalid.
    const std::optional<WordOrigin> origin = parse_name<WordOrigin>(read_string(required(object, "origin")));
    if (!origin) invalid("origin");
    word.origin = *origin;
    const json& confidence = required(object, "confidence");
    // Accepts whole numbers as well as floats, since the writer stores a zero confidence as a bare
    // 0.
    if (!confidence.is_number()) invalid("confidence");
    word.confidence = confidence.get<double>();
    if (const auto angle = object.find("angle"); angle != object.end()) {
        if (!angle->is_number_integer()) invalid("angle");
        word.angle = angle->get<int>();
    }
    return word;
}

// Total size of the cache files ("*.json") below the session folder.
std::uintmax_t cached_bytes(const fs::path& session)
{
    std::uintmax_t total = 0;
    if (!fs::exists(session)) return 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(session)) {
        // The entry's own type is asked, not its target's, so symbolic links add nothing to the
        // total.
        if (entry.symlink_status().type() != fs::file_type::regular) continue;
        if (entry.path().extension() != ".json") continue;
        total += entry.file_size();
    }
    return total;
}

} // namespace

// No words give "[]", which reads back as an empty list: a page known to hold no text, distinct
// from null, which means no result.
std::string write_cache_record(const std::vector<Word>& words)
{
    std::string out = "[";
    for (std::size_t w = 0; w < words.size(); ++w) {
        const Word& word = words[w];
        if (w) out += ", ";
        out += "{\"text\": ";
        put_string(out, word.text);
        out += ", \"glyphs\": [";
        for (std::size_t g = 0; g < word.glyphs.size(); ++g) {
            const Glyph& glyph = word.glyphs[g];
            if (g) out += ", ";
            out += "{\"text\": ";
            put_string(out, glyph.text);
            out += ", \"box\": ";
            put_box(out, glyph.box);
            out += ", \"color\": ";
            if (glyph.color)
                out += "[" + std::to_string((*glyph.color)[0]) + ", " + std::to_string((*glyph.color)[1]) + ", " +
                       std::to_string((*glyph.color)[2]) + "]";
            else
                out += "null";
            out += glyph.bold ? ", \"bold\": true}" : ", \"bold\": false}";
        }
        out += "], \"box\": ";
        put_box(out, word.box);
        out += ", \"origin\": ";
        put_string(out, std::string(name_of(word.origin)));
        out += ", \"confidence\": ";
        // A missing OCR confidence is the whole number 0.
        if (word.confidence == 0)
            out += "0";
        else
            put_float(out, word.confidence);
        out += ", \"angle\": " + std::to_string(word.angle) + "}";
    }
    return out + "]";
}

std::optional<std::vector<Word>> read_cache_record(std::string_view text)
{
    json value;
    // Only the parsing is inside the try, so text that is not JSON, empty text included, stays
    // distinguishable from JSON of the wrong shape.
    try {
        value = json::parse(text);
    } catch (const json::exception& error) {
        throw UnreadableCacheRecord(std::string("OCR cache record is not JSON: ") + error.what());
    }
    if (value.is_null()) return std::nullopt;
    if (!value.is_array()) invalid("not an array");
    std::vector<Word> words;
    for (const json& word : value) words.push_back(read_word(word));
    return words;
}

fs::path document_cache(const fs::path& session, std::string_view document)
{
    return session / sha256_hex(document);
}

fs::path cache_entry(const fs::path& document, int index, int dpi)
{
    return document /
           (std::to_string(index) + (dpi == ANALYSIS_DPI ? "" : "-" + std::to_string(dpi) + "dpi") + ".json");
}

std::optional<std::vector<Word>> read_cache_entry(const fs::path& entry)
{
    std::error_code error;
    // The error_code forms turn a failed file query into a cache miss instead of an exception.
    if (!fs::is_regular_file(entry, error)) return std::nullopt;
    const std::uintmax_t size = fs::file_size(entry, error);
    // Checked before loading, so an oversized file is never read into memory.
    if (error || size > MAX_CACHE_ENTRY) return std::nullopt;
    std::ifstream in(entry, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof()) return std::nullopt;
    try {
        return read_cache_record(text.str());
    } catch (const UnreadableCacheRecord&) {
        return std::nullopt;
    }
}

void write_cache_entry(const fs::path& entry, const std::vector<Word>& words)
{
    const std::string record = write_cache_record(words);
    if (record.size() > MAX_CACHE_ENTRY) return;
    if (cached_bytes(entry.parent_path().parent_path()) + record.size() > MAX_CACHE_TOTAL) return;
    // The cache is in the temporary folder: a disk that refuses it is
    // named as that folder's.
    on_disk(Disk::Temporary, [&] {
        fs::create_directories(entry.parent_path());
        // Written beside its final name and renamed into place, so that a
        // killed worker never leaves half a record (nor a failed write any).
        fs::path partial = entry;
        partial += ".partial";
        if (const int error = write_whole_file(partial, record))
            throw fs::filesystem_error("write OCR cache entry", partial, std::error_code(error, std::generic_category()));
        std::error_code renamed;
        fs::rename(partial, entry, renamed);
        if (renamed) {
            remove_file_quietly(partial);
            throw fs::filesystem_error("rename OCR cache entry", partial, entry, renamed);
        }
    });
}

// folder_ is fully built before the body runs, so its destructor runs even if marking throws.
CacheSession::CacheSession(const fs::path& parent) : folder_(parent, SESSION_PREFIX)
{
    // A throw here removes the folder again: none is left unmarked.
    mark_owner(folder_.path(), SESSION_OWNER);
}

void remove_dead_sessions(const fs::path& parent)
{
    // A session belongs to the one process that made it: once that has
    // ended (killed, or crashed), nothing will read its pages again.
    remove_dead_folders(parent, SESSION_PREFIX, SESSION_OWNER);
}

} // namespace vorlin::ocr
