#include "pdf/content_scanner.h"

#include "core/limits.h"
#include "core/zlib_stream.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <vector>

namespace vorlin::pdf {

namespace {

// Counts from a stream saturate here instead of wrapping; every limit is
// far below.
constexpr std::uint64_t CEILING = std::uint64_t(1) << 62;

std::uint64_t plus(std::uint64_t a, std::uint64_t b) { return std::min(CEILING, std::min(a, CEILING) + std::min(b, CEILING)); }

// Counts decoded bytes without keeping them, and stops past `limit`.
class Length : public Pipeline {
public:
    explicit Length(std::uint64_t limit) : Pipeline("stream length", nullptr), limit_(limit) {}
    void write(unsigned char const*, size_t length) override
    {
        bytes += length;
        if (bytes > limit_) throw ScanStopped();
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

} // namespace

// The stream's bytes one at a time, in states that carry over from one
// piece of it to the next.
class ContentScanner::Lexer {
public:
    Lexer() = default;
    Lexer(const Lexer&) = delete;
    Lexer& operator=(const Lexer&) = delete;

    void write(unsigned char const* data, size_t length)
    {
        uses.bytes += length;
        if (stopped_) return;
        if (uses.bytes > MAX_PAGE_STREAM) stop();
        std::size_t at = 0;
        while (at < length) at += step(data + at, length - at);
    }

    void finish()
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
        throw ScanStopped();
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
        case '/': token_.assign(1, '/'); break;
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
            inflater_.emplace(ZlibStream::Inflate{});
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
        if (inflater_) {
            unsigned char out[1 << 15];
            inflater_->get().next_in = const_cast<unsigned char*>(data);
            inflater_->get().avail_in = static_cast<uInt>(std::min<std::size_t>(length, 1u << 30));
            int status = Z_OK;
            do {
                inflater_->get().next_out = out;
                inflater_->get().avail_out = sizeof out;
                status = inflate(&inflater_->get(), Z_NO_FLUSH);
                decoded_ = plus(decoded_, sizeof out - inflater_->get().avail_out);
                if (decoded_ > MAX_INLINE_IMAGE) too_large();
            } while (status == Z_OK && (inflater_->get().avail_in > 0 || inflater_->get().avail_out == 0));
            const std::size_t used = static_cast<std::size_t>(inflater_->get().next_in - data);
            // Its end, or data PDFium would not inflate further either; what
            // follows is read up to EI.
            if (status != Z_OK && status != Z_BUF_ERROR) {
                inflater_.reset();
            }
            return used > 0 || !inflater_ ? used : length;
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
        inflater_.reset();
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
        } catch (const ScanStopped&) {
        } catch (const std::exception&) {
            // Damaged data (a character no hex or ASCII85 digit, say) decodes
            // as far as it goes: that much is measured. qpdf's failure must
            // not leave here, or the scan of the whole stream would stop
            // with it and what the stream draws after the image go uncounted.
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
    std::optional<ZlibStream> inflater_; // while an inline image's data inflates
    bool collect_ = false;
    std::string raw_;
    std::uint64_t decoded_ = 0;
    int ends_ = 0;            // of the marker EI: -1 none, 0 after white space, 1 after "E", 2 after "EI"
};

ContentScanner::ContentScanner() : Pipeline("content scan", nullptr), lexer_(std::make_unique<Lexer>()) {}

ContentScanner::~ContentScanner() = default;

void ContentScanner::write(unsigned char const* data, size_t length) { lexer_->write(data, length); }

void ContentScanner::finish() { lexer_->finish(); }

StreamUses& ContentScanner::uses() { return lexer_->uses; }

bool ContentScanner::image_too_large() const { return lexer_->image_too_large; }

} // namespace vorlin::pdf
