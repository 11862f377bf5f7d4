#include "pdf/input_limits.h"

#include "core/errors.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <stdexcept>
#include <vector>

#include "core/utf8.h"

namespace vorlin::pdf {

namespace {

constexpr const char* TOO_COMPLEX = "El contenido del PDF es demasiado complejo. Divide o simplifica el archivo.";

// Counts from a document saturate here instead of wrapping; every limit is
// far below.
constexpr std::uint64_t CEILING = std::uint64_t(1) << 62;

std::uint64_t times(std::uint64_t a, std::uint64_t b)
{
    if (a == 0 || b == 0) return 0;
    return a > CEILING / b ? CEILING : std::min(CEILING, a * b);
}

std::uint64_t plus(std::uint64_t a, std::uint64_t b) { return std::min(CEILING, std::min(a, CEILING) + std::min(b, CEILING)); }

// Thrown by a pipeline to stop decoding (qpdf may catch it, so the verdict
// is read from the pipeline afterwards).
class Enough : public std::runtime_error {
public:
    Enough() : std::runtime_error("enough") {}
};

// Counts decoded bytes without keeping them, and stops past `limit`.
class Length : public Pipeline {
public:
    explicit Length(std::uint64_t limit) : Pipeline("stream length", nullptr), limit_(limit) {}
    void write(unsigned char const*, size_t length) override
    {
        bytes += length;
        if (bytes > limit_) throw Enough();
    }
    void finish() override {}
    std::uint64_t bytes = 0;

private:
    std::uint64_t limit_;
};

bool is_space(unsigned char c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool is_delimiter(unsigned char c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '/' || c == '%';
}

int hex_value(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A name token as a dictionary key: "/" and its #xx escapes decoded.
std::string decoded_name(const std::string& token)
{
    std::string name;
    name.reserve(token.size());
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (token[i] == '#' && i + 2 < token.size()) {
            const int high = hex_value(static_cast<unsigned char>(token[i + 1]));
            const int low = hex_value(static_cast<unsigned char>(token[i + 2]));
            if (high >= 0 && low >= 0) {
                name += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        name += token[i];
    }
    return name;
}

// The full name of an inline image's filter.
std::string filter_name(const std::string& name)
{
    static const std::map<std::string, std::string> SHORT = {
        {"/AHx", "/ASCIIHexDecode"}, {"/A85", "/ASCII85Decode"}, {"/LZW", "/LZWDecode"}, {"/Fl", "/FlateDecode"},
        {"/RL", "/RunLengthDecode"}, {"/CCF", "/CCITTFaxDecode"}, {"/DCT", "/DCTDecode"}};
    const auto found = SHORT.find(name);
    return found == SHORT.end() ? name : found->second;
}

// Reads a content stream as it is decoded, keeping none of it: its length,
// the resources it uses (StreamUses), and its inline images, each measured
// against MAX_INLINE_IMAGE before PDFium would decode it: as its dictionary
// declares it, and as its data decodes. Flate data (the filter a bomb uses)
// is inflated here as PDFium does, up to the end of its own stream; data in
// the other filters qpdf decodes is taken up to its EI and decoded by qpdf.
// Stops, by throwing Enough, once the stream passes MAX_PAGE_STREAM (it
// cannot fit any page) or an image passes its limit.
class Scanner : public Pipeline {
public:
    Scanner() : Pipeline("content scan", nullptr) {}
    ~Scanner() override
    {
        if (inflating_) inflateEnd(&zs_);
    }
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    void write(unsigned char const* data, size_t length) override
    {
        uses.bytes += length;
        if (stopped_) return;
        if (uses.bytes > MAX_PAGE_STREAM) stop();
        std::size_t at = 0;
        while (at < length) at += step(data + at, length - at);
    }

    void finish() override
    {
        if (stopped_) return;
        if (state_ == State::Data) end_image(ends_ == 2);
        end_token();
        uses.last_font = font_;
    }

    StreamUses uses;
    bool image_too_large = false;

private:
    enum class State { Normal, Comment, String, AfterLess, Hex, Skip, Data };
    enum class Kind { Name, Number, Open, Close, Word };
    struct Item {
        Kind kind;
        std::string text;
        double number = 0;
    };
    static constexpr std::size_t MAX_ITEMS = 256; // of one inline image's dictionary

    [[noreturn]] void stop()
    {
        stopped_ = true;
        throw Enough();
    }

    std::size_t step(const unsigned char* data, std::size_t length)
    {
        if (state_ == State::Data) return image_data(data, length);
        const unsigned char c = data[0];
        switch (state_) {
        case State::Comment:
            if (c == '\n' || c == '\r') state_ = State::Normal;
            break;
        case State::String:
            if (escaped_) {
                escaped_ = false;
                ++shown_;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '(') {
                ++depth_;
                ++shown_;
            } else if (c == ')') {
                if (--depth_ == 0) state_ = State::Normal;
                else ++shown_;
            } else {
                ++shown_;
            }
            break;
        case State::AfterLess:
            if (c == '<') {
                state_ = State::Normal;
                item(Kind::Open);
                break;
            }
            state_ = State::Hex;
            hex_digits_ = 0;
            [[fallthrough]];
        case State::Hex:
            if (c == '>') {
                state_ = State::Normal;
                shown_ = plus(shown_, (hex_digits_ + 1) / 2);
            } else if (hex_value(c) >= 0) {
                ++hex_digits_;
            }
            break;
        case State::Skip:
            // One white-space byte after ID, then the image's data.
            state_ = State::Data;
            if (!is_space(c)) return 0;
            break;
        case State::Normal:
        case State::Data:
            normal(c);
            break;
        }
        return 1;
    }

    void normal(unsigned char c)
    {
        if (c != '>') greater_ = false;
        if (is_space(c)) {
            end_token();
            return;
        }
        if (!is_delimiter(c)) {
            if (!token_.empty() && token_[0] != '/' && token_.size() > 64) return; // no operator or number is longer
            token_ += static_cast<char>(c);
            return;
        }
        end_token();
        switch (c) {
        case '%': state_ = State::Comment; break;
        case '(':
            state_ = State::String;
            depth_ = 1;
            break;
        case '<': state_ = State::AfterLess; break;
        case '>':
            // ">>" closes a dictionary.
            greater_ = !greater_;
            if (!greater_) item(Kind::Close);
            return;
        case '[': item(Kind::Open); break;
        case ']': item(Kind::Close); break;
        case '/': token_ = "/"; break;
        default: break;
        }
    }

    void item(Kind kind, std::string text = {}, double number = 0)
    {
        if (in_image_dictionary_ && items_.size() < MAX_ITEMS) items_.push_back({kind, std::move(text), number});
    }

    void end_token()
    {
        if (token_.empty()) return;
        std::string token;
        token.swap(token_);
        if (token[0] == '/') {
            std::string name = decoded_name(token);
            if (in_image_dictionary_) item(Kind::Name, std::move(name));
            else name_ = std::move(name);
            return;
        }
        char* end = nullptr;
        const double number = std::strtod(token.c_str(), &end);
        const bool numeric = (std::isdigit(static_cast<unsigned char>(token[0])) || token[0] == '-' ||
                              token[0] == '+' || token[0] == '.') &&
                             end && *end == '\0';
        if (numeric) {
            item(Kind::Number, {}, number);
            return;
        }
        if (in_image_dictionary_) {
            if (token == "ID") begin_image();
            else item(Kind::Word, std::move(token));
            return;
        }
        operation(token);
    }

    void operation(const std::string& op)
    {
        if (op == "Tf") {
            if (!name_.empty()) {
                font_ = name_;
                uses.fonts.insert(font_);
            }
        } else if (op == "Do") {
            if (!name_.empty()) add(uses.xobjects[{name_, font_}], 1);
        } else if (op == "scn" || op == "cs" || op == "sc" || op == "g" || op == "rg" || op == "k") {
            paint_.fill = op == "scn" ? name_ : std::string();
        } else if (op == "SCN" || op == "CS" || op == "SC" || op == "G" || op == "RG" || op == "K") {
            paint_.stroke = op == "SCN" ? name_ : std::string();
        } else if (op == "f" || op == "F" || op == "f*") {
            painted(paint_.fill);
        } else if (op == "S" || op == "s") {
            painted(paint_.stroke);
        } else if (op == "B" || op == "B*" || op == "b" || op == "b*") {
            painted(paint_.fill);
            painted(paint_.stroke);
        } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
            if (shown_ > 0) add(uses.glyphs[font_], shown_);
            painted(paint_.fill);
        } else if (op == "q") {
            if (saved_.size() < MAX_SAVED) saved_.push_back(paint_);
            else ++lost_;
        } else if (op == "Q") {
            if (lost_ > 0) {
                --lost_;
            } else if (!saved_.empty()) {
                paint_ = std::move(saved_.back());
                saved_.pop_back();
            }
        } else if (op == "BI") {
            in_image_dictionary_ = true;
            items_.clear();
        }
        name_.clear();
        shown_ = 0;
    }

    static void add(std::uint64_t& count, std::uint64_t more) { count = plus(count, more); }

    // A tiling pattern is drawn for every area painted with it.
    void painted(const std::string& pattern)
    {
        if (!pattern.empty()) add(uses.patterns[pattern], 1);
    }

    // The inline image's dictionary read, its declared size measured; its
    // data follows.
    void begin_image()
    {
        in_image_dictionary_ = false;
        double width = 0, height = 0, bits = 8, components = 4;
        bool mask = false, colour = false;
        filters_.clear();
        for (std::size_t i = 0; i + 1 < items_.size();) {
            if (items_[i].kind != Kind::Name) {
                ++i;
                continue;
            }
            const std::string& key = items_[i].text;
            std::vector<const Item*> value;
            std::size_t after = i + 1;
            if (items_[after].kind == Kind::Open) {
                int depth = 0;
                for (; after < items_.size(); ++after) {
                    if (items_[after].kind == Kind::Open) ++depth;
                    else if (items_[after].kind == Kind::Close && --depth == 0) break;
                    else if (depth == 1) value.push_back(&items_[after]);
                }
                ++after;
            } else {
                value.push_back(&items_[after]);
                ++after;
            }
            const Item* first = value.empty() ? nullptr : value.front();
            const double number = first && first->kind == Kind::Number ? first->number : 0;
            if (key == "/W" || key == "/Width") width = number;
            else if (key == "/H" || key == "/Height") height = number;
            else if (key == "/BPC" || key == "/BitsPerComponent") bits = number;
            else if (key == "/IM" || key == "/ImageMask") mask = first && first->kind == Kind::Word && first->text == "true";
            else if ((key == "/CS" || key == "/ColorSpace") && first && first->kind == Kind::Name) {
                colour = true;
                const std::string& space = first->text;
                if (space == "/G" || space == "/DeviceGray" || space == "/CalGray" || space == "/I" || space == "/Indexed")
                    components = 1;
                else if (space == "/RGB" || space == "/DeviceRGB" || space == "/CalRGB" || space == "/Lab")
                    components = 3;
                else
                    components = 4; // CMYK, or a space of the resources: at most four for PDFium's bitmaps
            } else if (key == "/F" || key == "/Filter") {
                for (const Item* filter : value)
                    if (filter->kind == Kind::Name) filters_.push_back(filter_name(filter->text));
            }
            i = after;
        }
        if (mask) {
            components = 1;
            bits = 1;
        } else if (!colour) {
            components = 4;
        }
        bits = std::clamp(bits, 1.0, 16.0);
        const double declared = std::max(width, 0.0) * std::max(height, 0.0) * components * bits / 8;
        if (!(declared <= double(MAX_INLINE_IMAGE))) too_large();
        items_.clear();

        decoded_ = 0;
        raw_.clear();
        ends_ = 0;
        collect_ = false;
        if (!filters_.empty() && filters_.front() == "/FlateDecode") {
            zs_ = z_stream{};
            if (inflateInit(&zs_) != Z_OK) throw std::bad_alloc();
            inflating_ = true;
        } else if (!filters_.empty()) {
            collect_ = std::all_of(filters_.begin(), filters_.end(), [](const std::string& name) {
                return name == "/ASCIIHexDecode" || name == "/ASCII85Decode" || name == "/LZWDecode" ||
                       name == "/FlateDecode" || name == "/RunLengthDecode";
            });
        }
        state_ = State::Skip;
    }

    [[noreturn]] void too_large()
    {
        image_too_large = true;
        stop();
    }

    // The image's data: through inflate while it inflates, then up to EI.
    std::size_t image_data(const unsigned char* data, std::size_t length)
    {
        if (inflating_) {
            unsigned char out[1 << 15];
            zs_.next_in = const_cast<unsigned char*>(data);
            zs_.avail_in = static_cast<uInt>(std::min<std::size_t>(length, 1u << 30));
            int status = Z_OK;
            do {
                zs_.next_out = out;
                zs_.avail_out = sizeof out;
                status = inflate(&zs_, Z_NO_FLUSH);
                decoded_ = plus(decoded_, sizeof out - zs_.avail_out);
                if (decoded_ > MAX_INLINE_IMAGE) too_large();
            } while (status == Z_OK && (zs_.avail_in > 0 || zs_.avail_out == 0));
            const std::size_t used = static_cast<std::size_t>(zs_.next_in - data);
            // Its end, or data PDFium would not inflate further either; what
            // follows is read up to EI.
            if (status != Z_OK && status != Z_BUF_ERROR) {
                inflateEnd(&zs_);
                inflating_ = false;
            }
            return used > 0 || !inflating_ ? used : length;
        }
        // EI, after white space and before white space, a delimiter or the end.
        const unsigned char c = data[0];
        if (ends_ == 2 && (is_space(c) || is_delimiter(c))) {
            end_image(true);
            normal(c);
            return 1;
        }
        ends_ = is_space(c) ? 0 : ends_ == 0 && c == 'E' ? 1 : ends_ == 1 && c == 'I' ? 2 : -1;
        if (collect_) raw_ += static_cast<char>(c);
        return 1;
    }

    void end_image(bool marker)
    {
        state_ = State::Normal;
        ends_ = 0;
        if (inflating_) {
            inflateEnd(&zs_);
            inflating_ = false;
        }
        if (!collect_) return;
        if (marker && raw_.size() >= 2) raw_.resize(raw_.size() - 2); // "EI"
        QPDF scratch;
        scratch.emptyPDF();
        QPDFObjectHandle image = QPDFObjectHandle::newStream(&scratch, raw_);
        raw_.clear();
        std::vector<QPDFObjectHandle> names;
        for (const std::string& name : filters_) names.push_back(QPDFObjectHandle::newName(name));
        image.getDict().replaceKey("/Filter", QPDFObjectHandle::newArray(names));
        Length decoded(MAX_INLINE_IMAGE);
        try {
            image.pipeStreamData(&decoded, 0, qpdf_dl_specialized, true);
        } catch (const Enough&) {
        }
        if (decoded.bytes > MAX_INLINE_IMAGE) too_large();
    }

    // The pattern names painting fills and strokes (empty: a colour), and
    // those saved by q; saves past MAX_SAVED are counted, not kept.
    struct Paint {
        std::string fill, stroke;
    };
    static constexpr std::size_t MAX_SAVED = 256;

    State state_ = State::Normal;
    bool stopped_ = false;
    Paint paint_;
    std::vector<Paint> saved_;
    std::uint64_t lost_ = 0;
    std::string token_;
    std::string name_;        // the last name operand since the last operator
    std::string font_;        // the font selected by the last Tf
    std::uint64_t shown_ = 0; // string bytes since the last operator
    int depth_ = 0;           // of parentheses in a string
    bool escaped_ = false;
    std::uint64_t hex_digits_ = 0;
    bool greater_ = false;    // a '>' that may begin ">>"
    bool in_image_dictionary_ = false;
    std::vector<Item> items_;
    std::vector<std::string> filters_;
    z_stream zs_{};
    bool inflating_ = false;
    bool collect_ = false;
    std::string raw_;
    std::uint64_t decoded_ = 0;
    int ends_ = 0;            // of the marker EI: -1 none, 0 after white space, 1 after "E", 2 after "EI"
};

// One page's reckoning against its budget and the document's: what its
// content draws, and what that draws, each as many times as it is drawn.
class PageContent {
public:
    PageContent(ContentBudget& budget, QPDFObjectHandle resources) : budget_(budget), page_resources_(resources) {}

    // A content stream of the page, in the font the one before it left
    // selected (they are one content, cut anywhere).
    void contents(QPDFObjectHandle stream)
    {
        draw(stream, page_resources_, font_, 1, 1);
        if (const std::string& last = measure(stream).last_font; !last.empty())
            font_ = named(page_resources_, "/Font", last);
    }

    // An annotation's appearances (normal, rollover, down, each a form or
    // one per state), drawn after the page: false, with nothing counted,
    // when they would pass the budget.
    bool appearances(QPDFObjectHandle annotation)
    {
        const Checkpoint saved{page_, reached_, looked_up_, budget_.total, added_.size(), way_.size()};
        try {
            QPDFObjectHandle kinds = annotation.isDictionary() ? annotation.getKey("/AP") : QPDFObjectHandle::newNull();
            if (!kinds.isDictionary()) return true;
            for (auto kind : kinds.ditems()) {
                if (kind.second.isStream()) {
                    form(kind.second);
                } else if (kind.second.isDictionary()) {
                    for (auto state : kind.second.ditems())
                        if (state.second.isStream()) form(state.second);
                }
            }
            return true;
        } catch (const ConversionError&) {
            page_ = saved.page;
            reached_ = saved.reached;
            looked_up_ = saved.looked_up;
            budget_.total = saved.total;
            // Their sizes stay known, so that no stream is decoded twice.
            for (std::size_t i = saved.added; i < added_.size(); ++i) budget_.uncounted.insert(added_[i]);
            added_.resize(saved.added);
            way_.resize(saved.way);
            return false;
        }
    }

    std::uint64_t size() const { return page_; }

private:
    struct Checkpoint {
        std::uint64_t page, reached, looked_up, total;
        std::size_t added, way;
    };

    void form(QPDFObjectHandle stream)
    {
        QPDFObjectHandle own = stream.getDict().getKey("/Resources");
        draw(stream, own.isDictionary() ? own : page_resources_, QPDFObjectHandle::newNull(), 1, 2);
    }

    // Draws `stream` `times` times with `resources`, in `font` where its
    // text selects none.
    void draw(QPDFObjectHandle stream, QPDFObjectHandle resources, QPDFObjectHandle font, std::uint64_t times_drawn,
              int depth)
    {
        // Deeper nesting than real documents use is refused, not followed:
        // what it would draw further down is not counted.
        if (depth > MAX_FORM_DEPTH + 1) throw ConversionError(TOO_COMPLEX);
        reached_ = plus(reached_, times_drawn);
        if (reached_ > MAX_DRAWN_STREAMS) throw ConversionError(TOO_COMPLEX);
        // The map's elements stay where they are while it grows.
        const StreamUses& uses = measure(stream);
        page_ = plus(page_, times(uses.bytes, times_drawn));
        if (page_ > MAX_PAGE_STREAM || budget_.total > MAX_STREAMS) throw ConversionError(TOO_COMPLEX);

        way_.push_back(stream.getObjGen());
        // Each name looked up once per drawing: bounded apart from the
        // drawings, since a name may resolve to nothing drawn.
        looked_up_ = plus(looked_up_, uses.xobjects.size() + uses.patterns.size() + uses.fonts.size() + uses.glyphs.size());
        if (looked_up_ > MAX_LOOKUPS) throw ConversionError(TOO_COMPLEX);

        for (const auto& [key, count] : uses.xobjects) {
            QPDFObjectHandle item = named(resources, "/XObject", key.first);
            if (!item.isStream() || !item.getDict().getKey("/Subtype").isNameAndEquals("/Form") || on_way(item))
                continue;
            QPDFObjectHandle own = item.getDict().getKey("/Resources");
            draw(item, own.isDictionary() ? own : resources, key.second.empty() ? font : named(resources, "/Font", key.second),
                 times(times_drawn, count), depth + 1);
        }
        for (const auto& [name, count] : uses.patterns) {
            QPDFObjectHandle item = named(resources, "/Pattern", name);
            if (!item.isStream() || on_way(item)) continue;
            QPDFObjectHandle type = item.getDict().getKey("/PatternType");
            if (!type.isInteger() || type.getIntValue() != 1) continue;
            QPDFObjectHandle own = item.getDict().getKey("/Resources");
            draw(item, own.isDictionary() ? own : resources, QPDFObjectHandle::newNull(), times(times_drawn, count),
                 depth + 1);
        }
        // A Type 3 font's glyphs that draw only their own paths and images
        // are drawn once per size and then copied: they count once for each
        // drawing of a stream that selects the font.
        for (const std::string& name : uses.fonts) {
            QPDFObjectHandle selected = named(resources, "/Font", name);
            for (QPDFObjectHandle glyph : procedures(selected))
                if (!measure(glyph).reaches()) count_plain(glyph, times_drawn);
        }
        // The others are drawn anew for every glyph shown.
        for (const auto& [name, shown] : uses.glyphs) {
            QPDFObjectHandle shown_in = name.empty() ? font : named(resources, "/Font", name);
            const std::vector<QPDFObjectHandle> glyphs = procedures(shown_in);
            if (glyphs.empty()) continue;
            QPDFObjectHandle own = shown_in.getKey("/Resources");
            for (QPDFObjectHandle glyph : glyphs) {
                if (!measure(glyph).reaches()) continue;
                if (on_way(glyph)) throw ConversionError(TOO_COMPLEX);
                draw(glyph, own.isDictionary() ? own : resources, QPDFObjectHandle::newNull(), times(times_drawn, shown),
                     depth + 1);
            }
        }
        way_.pop_back();
    }

    static QPDFObjectHandle named(QPDFObjectHandle resources, const char* category, const std::string& name)
    {
        if (!resources.isDictionary()) return QPDFObjectHandle::newNull();
        QPDFObjectHandle items = resources.getKey(category);
        return items.isDictionary() ? items.getKey(name) : QPDFObjectHandle::newNull();
    }

    // The glyph procedures of a Type 3 font (none for any other font).
    std::vector<QPDFObjectHandle> procedures(QPDFObjectHandle font)
    {
        std::vector<QPDFObjectHandle> glyphs;
        if (!font.isDictionary() || !font.getKey("/Subtype").isNameAndEquals("/Type3")) return glyphs;
        QPDFObjectHandle all = font.getKey("/CharProcs");
        if (!all.isDictionary()) return glyphs;
        for (auto glyph : all.ditems())
            if (glyph.second.isStream()) glyphs.push_back(glyph.second);
        looked_up_ = plus(looked_up_, glyphs.size());
        if (looked_up_ > MAX_LOOKUPS) throw ConversionError(TOO_COMPLEX);
        return glyphs;
    }

    bool on_way(QPDFObjectHandle stream) const
    {
        const QPDFObjGen id = stream.getObjGen();
        return id.isIndirect() && std::find(way_.begin(), way_.end(), id) != way_.end();
    }

    void count_plain(QPDFObjectHandle glyph, std::uint64_t times_drawn)
    {
        reached_ = plus(reached_, times_drawn);
        if (reached_ > MAX_DRAWN_STREAMS) throw ConversionError(TOO_COMPLEX);
        page_ = plus(page_, times(measure(glyph).bytes, times_drawn));
        if (page_ > MAX_PAGE_STREAM || budget_.total > MAX_STREAMS) throw ConversionError(TOO_COMPLEX);
    }

    // What the stream uses, read once for the whole document; the document's
    // total counts each stream once.
    const StreamUses& measure(QPDFObjectHandle stream)
    {
        const QPDFObjGen id = stream.getObjGen();
        if (id.isIndirect()) {
            if (const auto known = budget_.streams.find(id); known != budget_.streams.end()) {
                if (budget_.uncounted.erase(id) > 0) {
                    budget_.total = plus(budget_.total, known->second.bytes);
                    added_.push_back(id);
                }
                return known->second;
            }
        }
        Scanner scanner;
        try {
            stream.pipeStreamData(&scanner, 0, qpdf_dl_specialized, true);
        } catch (const Enough&) {
        }
        if (scanner.image_too_large) throw ConversionError(TOO_COMPLEX);
        budget_.total = plus(budget_.total, scanner.uses.bytes);
        if (!id.isIndirect()) return direct_.emplace_back(std::move(scanner.uses)); // not read from the file
        added_.push_back(id);
        return budget_.streams.emplace(id, std::move(scanner.uses)).first->second;
    }

    // Names looked up for one page: a hundred for each drawing it may make.
    static constexpr std::uint64_t MAX_LOOKUPS = 100 * std::uint64_t(MAX_DRAWN_STREAMS);

    ContentBudget& budget_;
    QPDFObjectHandle page_resources_;
    QPDFObjectHandle font_ = QPDFObjectHandle::newNull(); // selected by the page's content so far
    std::uint64_t page_ = 0;
    std::uint64_t reached_ = 0;
    std::uint64_t looked_up_ = 0;
    std::vector<QPDFObjGen> way_;   // the streams being drawn, outermost first
    std::vector<QPDFObjGen> added_; // streams this page measured first
    std::deque<StreamUses> direct_;
};

bool is_line_boundary(char32_t c)
{
    return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) || c == 0x85 ||
           c == 0x2028 || c == 0x2029;
}

std::u32string_view strip(std::u32string_view text)
{
    while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
    return text;
}

// A block's lines (split like str.splitlines, with no empty last line),
// each stripped, joined by single spaces.
std::u32string join_lines(std::u32string_view block)
{
    std::u32string out;
    bool first = true;
    std::size_t start = 0;
    while (start < block.size()) {
        std::size_t end = start;
        while (end < block.size() && !is_line_boundary(block[end])) ++end;
        if (!first) out += U' ';
        out += strip(block.substr(start, end - start));
        first = false;
        if (end < block.size() && block[end] == U'\r' && end + 1 < block.size() && block[end + 1] == U'\n') ++end;
        start = end + 1;
    }
    return std::u32string(strip(out));
}

} // namespace

std::uint64_t content_size(const OriginalPdf& original, int index, ContentBudget& budget,
                           std::vector<std::size_t>* heavy_annotations)
{
    if (index < 0 || index >= original.page_count()) return 0;
    QPDFObjectHandle page = original.page(index);
    if (!page.isDictionary()) return 0;
    QPDFObjectHandle contents = page.getKey("/Contents");
    PageContent content(budget, QPDFPageObjectHelper(page).getAttribute("/Resources", false));
    if (contents.isStream()) {
        content.contents(contents);
    } else if (contents.isArray()) {
        for (QPDFObjectHandle item : contents.aitems())
            if (item.isStream()) content.contents(item);
    }
    if (heavy_annotations) {
        QPDFObjectHandle annotations = page.getKey("/Annots");
        if (annotations.isArray()) {
            std::size_t position = 0;
            for (QPDFObjectHandle annotation : annotations.aitems()) {
                if (!content.appearances(annotation)) heavy_annotations->push_back(position);
                ++position;
            }
        }
    }
    return content.size();
}

std::string page_box_message(int index)
{
    return "La página " + std::to_string(index + 1) +
           " tiene un tamaño que no se puede representar. Divide el documento o quita esa página.";
}

void check_page_box(const OriginalPdf& original, int index)
{
    if (index < 0 || index >= original.page_count()) return;
    QPDFObjectHandle page = original.page(index);
    // qpdf reads a page dictionary as null when it cannot hold one of its
    // numbers (past 64 bits): the copy would hold no page there.
    if (!page.isDictionary()) throw ConversionError(page_box_message(index));
    QPDFPageObjectHelper helper(page);
    for (const char* key : {"/MediaBox", "/CropBox"}) {
        QPDFObjectHandle box = helper.getAttribute(key, false);
        if (!box.isArray()) continue;
        for (QPDFObjectHandle number : box.aitems()) {
            if (number.isInteger()) {
                const long long value = number.getIntValue();
                if (value < INT_MIN || value > INT_MAX) throw ConversionError(page_box_message(index));
            } else if (number.isReal()) {
                const double value = number.getNumericValue();
                if (!std::isfinite(value) || std::abs(value) > double(FLT_MAX))
                    throw ConversionError(page_box_message(index));
            }
        }
    }
}

std::u32string page_text(std::u32string_view text)
{
    std::u32string unified;
    unified.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == U'\r') {
            unified += U'\n';
            if (i + 1 < text.size() && text[i + 1] == U'\n') ++i;
        } else {
            unified += text[i];
        }
    }

    // Blocks end at a line feed followed, after any white space, by another.
    std::vector<std::u32string> blocks;
    std::size_t start = 0;
    for (std::size_t i = 0; i < unified.size(); ++i) {
        if (unified[i] != U'\n') continue;
        std::size_t j = i + 1, last_feed = std::u32string::npos;
        while (j < unified.size() && is_white_space(unified[j])) {
            if (unified[j] == U'\n') last_feed = j;
            ++j;
        }
        if (last_feed == std::u32string::npos) continue;
        blocks.push_back(join_lines(std::u32string_view(unified).substr(start, i - start)));
        start = last_feed + 1;
        i = last_feed;
    }
    blocks.push_back(join_lines(std::u32string_view(unified).substr(start)));

    std::u32string out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0) out += U"\n\n";
        out += blocks[i];
    }
    return std::u32string(strip(out));
}

} // namespace vorlin::pdf
