#include "service/self_check.h"

#include "core/utf8.h"
#include "service/self_check_pdf.h"
#include "service/service.h"
#include "word/docx.h"

#include <unicode/unistr.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace vorlin {
namespace {

namespace fs = std::filesystem;

// The texts of the paragraphs of the document body, in order.
std::vector<std::u32string> body_paragraphs(const fs::path& docx)
{
    const ZipReader archive(docx);
    const XmlTree tree = docx::read_document(archive);
    std::vector<std::u32string> paragraphs;
    for (const xmlNode* body = tree.root->children; body; body = body->next) {
        if (!is_w(body, "body")) continue;
        for (const xmlNode* p = body->children; p; p = p->next)
            if (is_w(p, "p")) paragraphs.push_back(docx::paragraph_text(p));
    }
    return paragraphs;
}

std::u32string joined(const std::vector<std::u32string>& paragraphs)
{
    std::u32string text;
    for (const std::u32string& paragraph : paragraphs) text += (text.empty() ? U"" : U" ") + paragraph;
    return text;
}

std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string lower(const std::string& text)
{
    std::string out;
    icu::UnicodeString::fromUTF8(text).toLower().toUTF8String(out);
    return out;
}

// A one-chapter EPUB 3 book: the mimetype first and stored, as the format
// asks.
void write_book(const fs::path& path)
{
    ZipWriter zip(path);
    EntryRecord mimetype;
    mimetype.name = "mimetype";
    mimetype.method = 0;
    zip.add(mimetype, [] { return std::string("application/epub+zip"); });
    zip.add("META-INF/container.xml",
            "<?xml version=\"1.0\"?><container version=\"1.0\" "
            "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
            "full-path=\"OEBPS/libro.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>");
    zip.add("OEBPS/libro.opf",
            "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
            "unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:identifier "
            "id=\"id\">comprobacion</dc:identifier><dc:title>Comprobación</dc:title><dc:language>es</dc:language>"
            "</metadata><manifest><item id=\"c1\" href=\"cap1.xhtml\" media-type=\"application/xhtml+xml\"/>"
            "</manifest><spine><itemref idref=\"c1\"/></spine></package>");
    zip.add("OEBPS/cap1.xhtml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
            "<title>Uno</title></head><body><h1>Capítulo uno</h1><p>Érase una <em>vez</em> un libro.</p></body></html>");
    zip.close();
}

// A small OpenDocument text: one heading and one paragraph.
void write_office_document(const fs::path& path)
{
    const std::string ns = "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\"";
    ZipWriter zip(path);
    EntryRecord mimetype;
    mimetype.name = "mimetype";
    mimetype.method = 0;
    zip.add(mimetype, [] { return std::string("application/vnd.oasis.opendocument.text"); });
    zip.add("META-INF/manifest.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><manifest:manifest "
            "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.3\">"
            "<manifest:file-entry manifest:full-path=\"/\" "
            "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/></manifest:manifest>");
    zip.add("content.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content " + ns +
                               "><office:body><office:text><text:h text:outline-level=\"1\">Apuntes</text:h>"
                               "<text:p>La información también cruza fronteras.</text:p></office:text></office:body>"
                               "</office:document-content>");
    zip.add("styles.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-styles " + ns + "/>");
    zip.close();
}

} // namespace

void check(bool passed, const char* what)
{
    if (!passed) throw std::runtime_error(std::string("la comprobación falló: ") + what);
}

DocumentChecks check_documents(const fs::path& dir)
{
    const fs::path input = dir / "entrada.txt";
    std::ofstream(input, std::ios::binary) << "La información también cruza fronteras. Unicode: niño, café.";

    const Result word = convert(input, dir / "salida.docx");
    const auto paragraphs = body_paragraphs(word.target);
    check(!paragraphs.empty() && encode_utf8(paragraphs.front()).find("información") != std::string::npos,
          "el documento Word no contiene «información»");

    const Result pdf = convert(input, dir / "salida.pdf");
    const std::string bytes = read_all(pdf.target);
    check(bytes.substr(0, 5) == "%PDF-" && bytes.substr(bytes.size() - std::min<std::size_t>(16, bytes.size()))
                                                   .find("%%EOF") != std::string::npos,
          "el PDF de lectura no es un PDF completo");

    // The reading PDF in the widest spacing the measures ask for, on a warm
    // page: its words still read as words.
    ConversionSettings comfortable;
    comfortable.look = {Spacing::Wide, Background::Peach, TextSize::Normal};
    const Result wide = convert(input, dir / "lectura-amplia.pdf", DEFAULT_OPTIONS, {}, {}, comfortable);
    check(lower(self_check::first_page_text(wide.target)).find("información") != std::string::npos,
          "el PDF de lectura con espaciado amplio y fondo melocotón no contiene «información»");

    const Result imported = convert(pdf.target, dir / "pdf-importado.docx");
    check(encode_utf8(joined(body_paragraphs(imported.target))).find("información") != std::string::npos,
          "el Word importado del PDF no contiene «información»");

    const Result preserved = convert(pdf.target, dir / "conservado.pdf");
    check(self_check::page_count(preserved.target) == self_check::page_count(pdf.target),
          "el PDF conservado no tiene las páginas del original");

    const fs::path scan = dir / "escaneado.pdf";
    self_check::write_synthetic_scan(scan);
    const Result recognised = convert(scan, dir / "ocr.pdf");
    const std::string page = self_check::first_page_text(recognised.target);
    check(recognised.words > 5 && lower(page).find("información") != std::string::npos,
          "el OCR no reconoció «información» en el PDF escaneado");

    // A small book, emphasised and taken back.
    const fs::path book = dir / "libro.epub";
    write_book(book);
    const Result emphasised = convert(book, dir / "libro-lectura.epub");
    const ZipReader reading(emphasised.target);
    const ZipEntry* chapter = reading.find("OEBPS/cap1.xhtml");
    check(emphasised.words == 7 && chapter &&
              reading.read(*chapter).find("<b class=\"vorlin\">Ér</b>ase") != std::string::npos,
          "el libro EPUB no recibió el énfasis");
    const Result restored = remove_emphasis(emphasised.target, dir / "libro-original.epub");
    const ZipReader original(book), back(restored.target);
    check(back.read(*back.find("OEBPS/cap1.xhtml")) == original.read(*original.find("OEBPS/cap1.xhtml")),
          "el libro EPUB sin énfasis no es el original");

    // A small OpenDocument text, emphasised in its own format.
    const fs::path office = dir / "apuntes.odt";
    write_office_document(office);
    const Result spliced = convert(office, dir / "apuntes-lectura.odt");
    const ZipReader document(spliced.target);
    const ZipEntry* content = document.find("content.xml");
    check(spliced.words == 6 && content &&
              document.read(*content).find("\">infor</text:span>mación") != std::string::npos,
          "el documento OpenDocument no recibió el énfasis");
    const Result taken_back = remove_emphasis(spliced.target, dir / "apuntes-original.odt");
    const ZipReader source_document(office), back_document(taken_back.target);
    bool same = source_document.entries().size() == back_document.entries().size();
    for (std::size_t i = 0; same && i < source_document.entries().size(); ++i) {
        const ZipEntry& entry = source_document.entries()[i];
        const ZipEntry& back_entry = back_document.entries()[i];
        same = entry.name == back_entry.name && source_document.read(entry) == back_document.read(back_entry);
    }
    check(same, "el documento OpenDocument sin énfasis no es el original");

    return {word.words, bytes.size(), recognised.words};
}

} // namespace vorlin
