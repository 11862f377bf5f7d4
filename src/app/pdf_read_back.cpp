#include "app/pdf_read_back.h"

#include "core/utf8.h"

#include <nlohmann/json.hpp>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <iostream>
#include <map>
#include <regex>
#include <vector>

namespace vorlin::pdf_worker {

namespace {

// A font's code-to-Unicode map, from its /ToUnicode CMap.
struct UnicodeMap {
    std::size_t code_bytes = 2;
    std::map<std::uint32_t, std::u32string> codes;
};

std::uint32_t hex_value(const std::string& hex) { return std::uint32_t(std::stoul(hex, nullptr, 16)); }

std::u32string utf16_hex(const std::string& hex)
{
    std::u32string out;
    for (std::size_t i = 0; i + 4 <= hex.size(); i += 4) {
        const std::uint32_t unit = hex_value(hex.substr(i, 4));
        if (unit >= 0xD800 && unit < 0xDC00 && i + 8 <= hex.size()) {
            out += char32_t(0x10000 + ((unit - 0xD800) << 10) + (hex_value(hex.substr(i + 4, 4)) - 0xDC00));
            i += 4;
        } else {
            out += char32_t(unit);
        }
    }
    return out;
}

UnicodeMap read_cmap(QPDFObjectHandle font)
{
    UnicodeMap map;
    QPDFObjectHandle stream = font.getKey("/ToUnicode");
    if (!stream.isStream()) return map;
    const auto data = stream.getStreamData(qpdf_dl_generalized);
    const std::string text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    const std::regex section(R"(begin(bfchar|bfrange)([\s\S]*?)end\1)");
    const std::regex hex(R"(<([0-9A-Fa-f]+)>)");
    for (std::sregex_iterator it(text.begin(), text.end(), section), end; it != end; ++it) {
        const std::string body = (*it)[2];
        std::vector<std::string> items;
        for (std::sregex_iterator h(body.begin(), body.end(), hex); h != end; ++h) items.push_back((*h)[1]);
        if ((*it)[1] == "bfchar") {
            for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
                map.code_bytes = items[i].size() / 2;
                map.codes[hex_value(items[i])] = utf16_hex(items[i + 1]);
            }
        } else {
            for (std::size_t i = 0; i + 2 < items.size(); i += 3) {
                map.code_bytes = items[i].size() / 2;
                std::u32string first = utf16_hex(items[i + 2]);
                for (std::uint32_t code = hex_value(items[i]); code <= hex_value(items[i + 1]) && !first.empty(); ++code) {
                    map.codes[code] = first;
                    ++first.back();
                }
            }
        }
    }
    return map;
}

// Follows Tf, Tj, TJ, ' and " through a page's content.
class TextReader : public QPDFObjectHandle::ParserCallbacks {
public:
    explicit TextReader(QPDFObjectHandle fonts) : fonts_(fonts) {}
    void handleObject(QPDFObjectHandle object) override
    {
        if (!object.isOperator()) {
            operands_.push_back(object);
            return;
        }
        const std::string op = object.getOperatorValue();
        if (op == "Tf" && !operands_.empty() && operands_.front().isName()) {
            map_ = read_cmap(fonts_.isDictionary() ? fonts_.getKey(operands_.front().getName()) : QPDFObjectHandle());
        } else if ((op == "Tj" || op == "'" || op == "\"") && !operands_.empty()) {
            show(operands_.back());
        } else if (op == "TJ" && !operands_.empty() && operands_.back().isArray()) {
            for (QPDFObjectHandle item : operands_.back().aitems()) show(item);
        } else if (op == "ET") {
            text_ += U' ';
        }
        operands_.clear();
    }
    void handleEOF() override {}
    const std::u32string& text() const { return text_; }

private:
    void show(QPDFObjectHandle string)
    {
        if (!string.isString()) return;
        const std::string bytes = string.getStringValue();
        for (std::size_t i = 0; i + map_.code_bytes <= bytes.size(); i += map_.code_bytes) {
            std::uint32_t code = 0;
            for (std::size_t k = 0; k < map_.code_bytes; ++k) code = code << 8 | static_cast<unsigned char>(bytes[i + k]);
            if (const auto found = map_.codes.find(code); found != map_.codes.end()) text_ += found->second;
        }
    }

    QPDFObjectHandle fonts_;
    UnicodeMap map_;
    std::vector<QPDFObjectHandle> operands_;
    std::u32string text_;
};

} // namespace

int page_count(const std::filesystem::path& pdf)
{
    QPDF document;
    document.setSuppressWarnings(true);
    document.processFile(pdf.c_str());
    return int(QPDFPageDocumentHelper(document).getAllPages().size());
}

std::string first_page_text(const std::filesystem::path& pdf)
{
    QPDF document;
    document.setSuppressWarnings(true);
    document.processFile(pdf.c_str());
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(document).getAllPages();
    if (pages.empty()) return "";
    QPDFObjectHandle resources = pages.front().getAttribute("/Resources", false);
    TextReader reader(resources.isDictionary() ? resources.getKey("/Font") : QPDFObjectHandle());
    pages.front().parseContents(&reader);
    return encode_utf8(reader.text());
}

int read_back(const std::filesystem::path& pdf)
{
    const nlohmann::json line = {{"pages", page_count(pdf)}, {"first_page_text", first_page_text(pdf)}};
    std::cout << line.dump(-1, ' ', true) << "\n";
    return std::cout.good() ? 0 : 1;
}

} // namespace vorlin::pdf_worker
