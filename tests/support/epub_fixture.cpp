#include "support/epub_fixture.h"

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

} // namespace vorlin::test
