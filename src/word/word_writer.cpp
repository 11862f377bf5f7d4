#include "word/word_writer.h"

#include "word/word_template.h"
#include "archive/zip.h"
#include "core/utf8.h"

#include <unicode/uchar.h>

#include <stdexcept>

namespace vorlin {
namespace {

bool xml_char(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

void append_text_element(std::string& out, std::u32string_view text)
{
    if (text.empty()) return;
    const bool preserve = u_isUWhiteSpace(static_cast<UChar32>(text.front())) ||
                          u_isUWhiteSpace(static_cast<UChar32>(text.back()));
    out += preserve ? "<w:t xml:space=\"preserve\">" : "<w:t>";
    append_html_escaped(out, text);
    out += "</w:t>";
}

} // namespace

void WordWriter::add_paragraph(int heading)
{
    if (paragraphs_ > 0) body_ += "</w:p>";
    body_ += "<w:p>";
    if (heading >= 1 && heading <= 6) body_ += "<w:pPr><w:pStyle w:val=\"Heading" + std::to_string(heading) + "\"/></w:pPr>";
    ++paragraphs_;
}

void WordWriter::add_run(std::u32string_view text, bool bold)
{
    if (paragraphs_ == 0) throw std::logic_error("add_run before add_paragraph");
    body_ += bold ? "<w:r><w:rPr><w:b/></w:rPr>" : "<w:r>";
    std::size_t piece = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c != U'\f' && !xml_char(c)) throw std::invalid_argument("character not allowed in XML");
        if (c != U'\t' && c != U'\r' && c != U'\n' && c != U'\f') continue;
        append_text_element(body_, text.substr(piece, i - piece));
        body_ += c == U'\t' ? "<w:tab/>" : c == U'\f' ? "<w:br w:type=\"page\"/>" : "<w:br/>";
        piece = i + 1;
    }
    append_text_element(body_, text.substr(piece));
    body_ += "</w:r>";
}

void WordWriter::save(const std::filesystem::path& target) const
{
    std::string document(word_template::DOCUMENT_OPEN);
    document.reserve(document.size() + body_.size() + word_template::DOCUMENT_CLOSE.size() + 8);
    document += body_;
    if (paragraphs_ > 0) document += "</w:p>";
    document += word_template::DOCUMENT_CLOSE;

    ZipWriter zip(target);
    zip.add("[Content_Types].xml", std::string(word_template::CONTENT_TYPES));
    zip.add("_rels/.rels", std::string(word_template::PACKAGE_RELS));
    zip.add("docProps/core.xml", std::string(word_template::CORE_PROPERTIES));
    zip.add("docProps/app.xml", std::string(word_template::APP_PROPERTIES));
    zip.add("word/document.xml", std::move(document));
    zip.add("word/_rels/document.xml.rels", std::string(word_template::DOCUMENT_RELS));
    zip.add("word/styles.xml", std::string(word_template::STYLES));
    zip.add("word/settings.xml", std::string(word_template::SETTINGS));
    zip.close();
}

} // namespace vorlin
