#include "support/epub_fixture.h"

#include <regex>

namespace vorlin::test {

std::string xhtml(const std::string& body, const std::string& head)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>" + head +
           "</head><body>" + body + "</body></html>";
}

namespace {

constexpr const char* CONTAINER =
    "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
    "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
    "</rootfiles></container>";

} // namespace

std::vector<RawEntry> book(const BookSpec& spec)
{
    std::vector<RawEntry> entries;
    if (spec.mimetype) entries.push_back({.name = "mimetype", .data = "application/epub+zip", .deflate = spec.mimetype_deflated});
    entries.push_back({.name = "META-INF/container.xml", .data = CONTAINER, .deflate = true});
    std::string manifest, spine;
    for (std::size_t i = 0; i < spec.documents.size(); ++i) {
        const std::string id = "d" + std::to_string(i);
        manifest += "<item id=\"" + id + "\" href=\"" + spec.documents[i].first + "\" media-type=\"application/xhtml+xml\"/>";
        spine += "<itemref idref=\"" + id + "\"/>";
    }
    entries.push_back({.name = "OEBPS/content.opf",
                       .data = "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
                               "<metadata/><manifest>" + manifest + spec.manifest_extra + "</manifest><spine>" + spine +
                               spec.spine_extra + "</spine></package>",
                       .deflate = true});
    for (const auto& [name, data] : spec.documents)
        entries.push_back({.name = "OEBPS/" + name, .data = data, .deflate = true, .dos_time = 0x6000, .dos_date = 0x5A21});
    entries.insert(entries.end(), spec.extra.begin(), spec.extra.end());
    return entries;
}

std::string recorded_class(const std::string& record)
{
    static const std::regex marks(R"re(<vorlin-reader [^>]*marks="([^"]+)")re");
    std::smatch match;
    return std::regex_search(record, match, marks) ? match[1].str() : std::string();
}

std::string without_our_marks(const std::string& data, const std::string& mark_class)
{
    // Our classes hold letters, digits and '-' only: nothing to escape.
    const std::regex mark(R"(<((?:[A-Za-z_][\w.-]*:)?)b class=")" + mark_class + R"(">([^<]*)</\1b>)");
    const bool utf16 = data.size() >= 2 && (data.substr(0, 2) == "\xFF\xFE" || data.substr(0, 2) == "\xFE\xFF");
    if (!utf16) return std::regex_replace(data, mark, "$2");
    // To UTF-8 and back would hide a fault: narrow the ASCII code units, keep
    // the others escaped as they are.
    const bool little = data[0] == '\xFF';
    std::string narrow;
    for (std::size_t i = 2; i + 1 < data.size(); i += 2) {
        const char low = little ? data[i] : data[i + 1], high = little ? data[i + 1] : data[i];
        if (high == 0 && low != '\x01')
            narrow += low;
        else
            narrow += std::string("\x01") + high + low;
    }
    const std::string plain = std::regex_replace(narrow, mark, "$2");
    std::string out = data.substr(0, 2);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        char high = 0, low = plain[i];
        if (plain[i] == '\x01') {
            high = plain[i + 1];
            low = plain[i + 2];
            i += 2;
        }
        out += little ? low : high;
        out += little ? high : low;
    }
    return out;
}

} // namespace vorlin::test
