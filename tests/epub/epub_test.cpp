// EPUB books: the guard's refusals, the splicing of emphasis into content
// documents (checked on their bytes), and whole books checked as another
// tool reads their ZIP records.

#include "epub/book.h"
#include "epub/content.h"
#include "epub/transform.h"

#include "support/address_cap.h"
#include "support/epub_fixture.h"
#include "support/raw_zip.h"
#include "support/temp_dir.h"
#include "support/zip_walk.h"

#include <gtest/gtest.h>

#include <regex>

#include "archive/zip.h"

namespace vorlin::epub {
namespace {

namespace fs = std::filesystem;
using test::BookSpec;
using test::book;
using test::xhtml;

const Options FORTY(40, 1);
const Options SEVENTY(70, 1);

std::string stripped(const std::string& data) { return test::without_our_marks(data); }

// The body of a content document after emphasis.
std::string body_of(const std::string& data)
{
    const auto start = data.find("<body>") + 6;
    return data.substr(start, data.rfind("</body>") - start);
}

TEST(EpubContent, EmphasisIsSplicedIntoTheTextOnly)
{
    struct Case {
        const char* what;
        std::string body;
        const Options& options;
        std::string expected;
        int words;
    };
    const Case cases[] = {
        {"plain words", "<p>Hola mundo</p>", FORTY,
         "<p><b class=\"vorlin\">Ho</b>la <b class=\"vorlin\">mu</b>ndo</p>", 2},
        {"a word split by inline markup is one word", "<p><i>Ca</i>sa</p>", SEVENTY,
         "<p><i><b class=\"vorlin\">Ca</b></i><b class=\"vorlin\">s</b>a</p>", 1},
        {"references stay whole", "<p>&#201;l caf&#233; &amp; t&eacute;</p>", SEVENTY,
         "<p><b class=\"vorlin\">&#201;l</b> <b class=\"vorlin\">caf</b>&#233; &amp; <b class=\"vorlin\">t&eacute;</b></p>", 3},
        {"a soft hyphen is inside the word, outside the marks", "<p>exam&#173;ple</p>", SEVENTY,
         "<p><b class=\"vorlin\">exam</b>&#173;<b class=\"vorlin\">p</b>le</p>", 1},
        {"skipped elements", "<p>uno <code>dos</code> <kbd>tres</kbd></p><pre>cuatro</pre><script>var cinco;</script>",
         FORTY, "<p><b class=\"vorlin\">un</b>o <code>dos</code> <kbd>tres</kbd></p><pre>cuatro</pre><script>var cinco;</script>", 1},
        {"ruby annotations are not read", "<p><ruby>漢<rp>(</rp><rt>kan</rt><rp>)</rp></ruby></p>", FORTY,
         "<p><ruby><b class=\"vorlin\">漢</b><rp>(</rp><rt>kan</rt><rp>)</rp></ruby></p>", 1},
        {"a line break parts words", "<p>uno<br/>dos</p>", FORTY,
         "<p><b class=\"vorlin\">un</b>o<br/><b class=\"vorlin\">do</b>s</p>", 2},
        {"blocks inside blocks", "<div>uno<p>dos</p>tres</div>", FORTY,
         "<div><b class=\"vorlin\">un</b>o<p><b class=\"vorlin\">do</b>s</p><b class=\"vorlin\">tr</b>es</div>", 3},
        {"comments, CDATA and instructions untouched", "<p>a<!-- b c --><![CDATA[d e]]><?pi f?>g</p>", FORTY,
         "<p><b class=\"vorlin\">a</b><!-- b c --><![CDATA[d e]]><?pi f?><b class=\"vorlin\">g</b></p>", 2},
        {"MathML and SVG untouched", "<p>x <math><mi>seno</mi></math> <svg><text>hola</text></svg></p>", FORTY,
         "<p><b class=\"vorlin\">x</b> <math><mi>seno</mi></math> <svg><text>hola</text></svg></p>", 1},
        {"attributes untouched", "<p title=\"no toques\" lang='es'>si</p>", FORTY,
         "<p title=\"no toques\" lang='es'><b class=\"vorlin\">s</b>i</p>", 1},
    };
    for (const Case& c : cases) {
        const std::string source = xhtml(c.body, "<title>Título largo</title>");
        const Spliced spliced = emphasise_document(source, c.options);
        EXPECT_EQ(body_of(spliced.data), c.expected) << c.what;
        EXPECT_EQ(spliced.words, c.words) << c.what;
        EXPECT_EQ(stripped(spliced.data), source) << c.what;
        EXPECT_NE(spliced.data.find("<title>Título largo</title>"), std::string::npos) << c.what;
        // Again with another percentage: no stacking, the same as from the source.
        EXPECT_EQ(emphasise_document(spliced.data, c.options).data, spliced.data) << c.what;
        EXPECT_EQ(restore_document(spliced.data), source) << c.what;
    }
}

TEST(EpubContent, PrefixedXhtmlGetsPrefixedMarks)
{
    const std::string source = "<h:html xmlns:h=\"http://www.w3.org/1999/xhtml\"><h:body><h:p>Hola</h:p></h:body></h:html>";
    const Spliced spliced = emphasise_document(source, FORTY);
    EXPECT_EQ(spliced.data,
              "<h:html xmlns:h=\"http://www.w3.org/1999/xhtml\"><h:body><h:p><h:b class=\"vorlin\">Ho</h:b>la</h:p>"
              "</h:body></h:html>");
    EXPECT_EQ(restore_document(spliced.data), source);
}

// EPUB 2 documents name the XHTML 1.1 DTD, which is never loaded; their
// HTML entities come from the built-in table. EPUB 3 documents have none.
TEST(EpubContent, DoctypesAndNamedEntities)
{
    const std::string epub2 =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html PUBLIC '-//W3C//DTD XHTML 1.1//EN' "
        "'http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd'>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
        "<title>t</title></head><body><p>uno&nbsp;dos &mdash; tres</p></body></html>";
    const Spliced two = emphasise_document(epub2, FORTY);
    EXPECT_EQ(body_of(two.data), "<p><b class=\"vorlin\">un</b>o&nbsp;<b class=\"vorlin\">do</b>s &mdash; "
                                 "<b class=\"vorlin\">tr</b>es</p>");
    EXPECT_EQ(stripped(two.data), epub2);
    const std::string epub3 = xhtml("<p>a&hellip;b &eacute;l</p>");
    EXPECT_EQ(emphasise_document(epub3, FORTY).words, 3);

    struct Refused {
        const char* what;
        std::string document;
        std::string message;
    };
    const Refused refused[] = {
        {"internal subset", "<?xml version=\"1.0\"?><!DOCTYPE html [<!ENTITY xxe SYSTEM \"foo.xhtml\">]>" + xhtml("<p>&xxe;</p>").substr(38),
         "No se admiten documentos XML con DTD."},
        {"not well-formed", xhtml("<p>abierto"), "El EPUB está dañado o no es compatible."},
        {"an unknown entity", xhtml("<p>&inventada;</p>"), "El EPUB está dañado o no es compatible."},
        {"another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><html><body><p>a</p></body></html>",
         "El EPUB está dañado o no es compatible."},
        {"unclosed comment", xhtml("<p>a</p><!-- b"), "El EPUB está dañado o no es compatible."},
    };
    for (const Refused& r : refused) {
        try {
            emphasise_document(r.document, FORTY);
            ADD_FAILURE() << r.what << " was accepted";
        } catch (const ConversionError& error) {
            EXPECT_EQ(std::string(error.what()), r.message) << r.what;
        }
    }
}

TEST(EpubContent, Utf16DocumentsStayUtf16)
{
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">"
                             "<head><title>t</title></head><body><p>日本 Ñandú 𝒜bc</p></body></html>";
    // UTF-16LE with its mark, written out by hand.
    std::string utf16 = "\xFF\xFE";
    const std::u32string points = [&] {
        std::u32string out;
        for (std::size_t i = 0; i < utf8.size();) {
            const auto lead = static_cast<unsigned char>(utf8[i]);
            const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            char32_t c = n == 1 ? lead : n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
            for (std::size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
            out += c;
            i += n;
        }
        return out;
    }();
    const auto unit = [&](char32_t u) {
        utf16 += char(u & 0xFF);
        utf16 += char(u >> 8);
    };
    for (const char32_t c : points) {
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    const Spliced spliced = emphasise_document(utf16, FORTY);
    EXPECT_EQ(spliced.words, 3);
    ASSERT_EQ(spliced.data.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(spliced.data.size(), utf16.size() + 3 * 2 * std::string("<b class=\"vorlin\"></b>").size());
    EXPECT_EQ(restore_document(spliced.data), utf16);
}

TEST(EpubContent, WordsEndWhereSkippedAndSeparatingElementsStand)
{
    struct Case {
        const char* what;
        std::string body;
        int words;
    };
    const Case cases[] = {
        {"code between words", "<p>uno<code>x</code>dos</p>", 2},
        {"a button closing", "<p><button>Ver</button>m&#225;s</p>", 2},
        {"ruby annotations inside a word", "<p>漢<rt>kan</rt>字</p>", 1},
        {"an image between words", "<p>uno<img src=\"a.png\" alt=\"\"/>dos</p>", 2},
        // Another vocabulary made the default namespace holds no XHTML prose.
        {"a default namespace of another vocabulary",
         "<p>uno <chem xmlns=\"http://www.xml-cml.org/schema\"><atom>Na</atom><caption>sodio</caption></chem> dos "
         "<span xmlns='http://www.w3.org/1999/xhtml'>tres</span></p>",
         3},
    };
    for (const Case& c : cases) EXPECT_EQ(emphasise_document(xhtml(c.body), FORTY).words, c.words) << c.what;
    // An empty heading ends there: the paragraph after it is no heading.
    const std::vector<Block> blocks = document_blocks(xhtml("<h1/><p>texto</p>"));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].heading, 0);
}

TEST(EpubContent, OurTagsGoInXhtmlsNamespace)
{
    struct Case {
        const char* what;
        std::string document, expected;
    };
    const Case cases[] = {
        {"text inside an element of another namespace",
         "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\"><body>"
         "<epub:switch><epub:default>Hola</epub:default></epub:switch></body></html>",
         "<epub:default><b class=\"vorlin\">Ho</b>la</epub:default>"},
        {"XHTML under a prefix", "<x:html xmlns:x=\"http://www.w3.org/1999/xhtml\"><x:body><x:p>Hola</x:p></x:body></x:html>",
         "<x:p><x:b class=\"vorlin\">Ho</x:b>la</x:p>"},
    };
    for (const Case& c : cases) {
        const Spliced spliced = emphasise_document(c.document, FORTY);
        EXPECT_NE(spliced.data.find(c.expected), std::string::npos) << c.what << ": " << spliced.data;
        EXPECT_EQ(restore_document(spliced.data), c.document) << c.what;
    }
}

TEST(EpubContent, MarksInsideScriptsAndCommentsAreTheAuthors)
{
    const std::string source =
        xhtml("<p>Hola</p><script><![CDATA[s='<b class=\"vorlin\">'+x+'</b>']]></script><!-- <b class=\"vorlin\">a</b> -->");
    const Spliced spliced = emphasise_document(source, FORTY);
    EXPECT_EQ(spliced.words, 1);
    EXPECT_EQ(restore_document(spliced.data), source);
    EXPECT_EQ(restore_document(source), source);
}

TEST(EpubContent, AnotherPercentageReplacesTheEmphasis)
{
    const std::string source = xhtml("<p>Caminante, no hay camino: se hace camino al andar.</p>");
    EXPECT_EQ(emphasise_document(emphasise_document(source, FORTY).data, SEVENTY).data,
              emphasise_document(source, SEVENTY).data);
}

TEST(EpubContent, ADocumentThatWouldPass64MegabytesIsRefusedBeforeItIsWritten)
{
    std::string words;
    words.reserve(8 << 20);
    while (words.size() < (6u << 20)) words += "a a a a a a a a ";
    try {
        emphasise_document(xhtml("<p>" + words + "</p>"), FORTY);
        ADD_FAILURE() << "emphasised";
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), "Un documento del libro superaría los 64 MB con el énfasis.");
    }
}

TEST(EpubContent, TheDeclarationMustNameTheBytesEncoding)
{
    const std::string body = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>Hola</p></body></html>";
    const auto utf16 = [&](const std::string& text, bool little, bool mark) {
        std::string out = mark ? (little ? "\xFF\xFE" : "\xFE\xFF") : "";
        for (const char c : text) {
            out += little ? c : '\0';
            out += little ? '\0' : c;
        }
        return out;
    };
    const std::string utf16_declared = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body;
    EXPECT_EQ(emphasise_document(utf16(utf16_declared, false, true), FORTY).words, 1) << "big-endian with its mark";
    EXPECT_EQ(emphasise_document(utf16(utf16_declared, true, false), FORTY).words, 1) << "little-endian without a mark";
    const Spliced be = emphasise_document(utf16(utf16_declared, false, true), FORTY);
    EXPECT_EQ(restore_document(be.data), utf16(utf16_declared, false, true));
    for (const std::string& wrong : {utf16_declared, utf16("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body, true, true)}) {
        try {
            emphasise_document(wrong, FORTY);
            ADD_FAILURE() << "accepted";
        } catch (const ConversionError& error) {
            EXPECT_STREQ(error.what(), "El EPUB está dañado o no es compatible.");
        }
    }
}

TEST(EpubBook, ReferencesResolveInsideTheArchiveOnly)
{
    struct Case {
        std::string folder, href;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"OEBPS/", "cap1.xhtml", "OEBPS/cap1.xhtml"},
        {"OEBPS/", "../Imagenes/a.png", "Imagenes/a.png"},
        {"OEBPS/", "texto/a%20b.xhtml#nota", "OEBPS/texto/a b.xhtml"},
        {"OEBPS/", "a/b:c.xhtml", "OEBPS/a/b:c.xhtml"},
        {"OEBPS/", "../../x.xhtml", std::nullopt},
        {"OEBPS/", "%2E%2E/%2E%2E/x.xhtml", std::nullopt},
        {"OEBPS/", "/OEBPS/x.xhtml", std::nullopt},
        {"OEBPS/", "c:x.xhtml", std::nullopt},
        {"OEBPS/", "https://ejemplo.invalid/x.xhtml", std::nullopt},
        {"OEBPS/", "#nota", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(resolve_href(c.folder, c.href), c.name) << c.href;
}

// --- books -----------------------------------------------------------------

class Books : public testing::Test {
protected:
    fs::path write(const BookSpec& spec, const std::string& name = "libro.epub")
    {
        const fs::path path = dir / name;
        test::write_raw_zip(path, book(spec));
        return path;
    }
    std::string refusal(const fs::path& source)
    {
        try {
            transform_book(source, dir / "salida.epub", FORTY);
            return "converted";
        } catch (const ConversionError& error) {
            EXPECT_FALSE(fs::exists(dir / "salida.epub"));
            return error.what();
        }
    }
    test::TempDir dir;
};

TEST_F(Books, TheGuardRefusesWhatIsNotABookItCanTake)
{
    test::cap_address_growth(std::size_t(512) << 20);
    const std::string damaged = "El EPUB está dañado o no es compatible.";
    const std::string drm = "No se admiten libros con protección DRM.";
    const auto encryption = [](const std::string& algorithm) {
        return test::RawEntry{.name = "META-INF/encryption.xml",
                              .data = "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
                                      "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\"><enc:EncryptedData>"
                                      "<enc:EncryptionMethod Algorithm=\"" + algorithm + "\"/>"
                                      "<enc:CipherData><enc:CipherReference URI=\"OEBPS/f.otf\"/></enc:CipherData>"
                                      "</enc:EncryptedData></encryption>"};
    };
    struct Case {
        const char* what;
        BookSpec spec;
        std::string message;
    };
    std::vector<Case> cases;
    const auto with = [](auto change) {
        BookSpec spec;
        change(spec);
        return spec;
    };
    cases.push_back({"a sound book", BookSpec{}, "converted"});
    cases.push_back({"obfuscated fonts", with([&](BookSpec& s) { s.extra = {encryption("http://www.idpf.org/2008/embedding")}; }), "converted"});
    cases.push_back({"Adobe's obfuscation", with([&](BookSpec& s) { s.extra = {encryption("http://ns.adobe.com/pdf/enc#RC")}; }), "converted"});
    cases.push_back({"encrypted content", with([&](BookSpec& s) { s.extra = {encryption("http://www.w3.org/2001/04/xmlenc#aes256-cbc")}; }), drm});
    cases.push_back({"a rights file", with([](BookSpec& s) { s.extra = {{.name = "META-INF/rights.xml", .data = "<rights/>"}}; }), drm});
    cases.push_back({"an LCP licence", with([](BookSpec& s) { s.extra = {{.name = "META-INF/license.lcpl", .data = "{}"}}; }), drm});
    cases.push_back({"a reference above the root", with([](BookSpec& s) { s.manifest_extra = "<item id=\"x\" href=\"../../estilo.css\" media-type=\"text/css\"/>"; }), damaged});
    cases.push_back({"an escaped reference above the root", with([](BookSpec& s) { s.manifest_extra = "<item id=\"x\" href=\"%2E%2E/%2E%2E/estilo.css\" media-type=\"text/css\"/>"; }), damaged});
    cases.push_back({"a name above the root", with([](BookSpec& s) { s.extra = {{.name = "../fuera.css", .data = "x"}}; }), damaged});
    cases.push_back({"an absolute reference", with([](BookSpec& s) { s.manifest_extra = "<item id=\"x\" href=\"/OEBPS/cap1.xhtml\" media-type=\"text/css\"/>"; }), damaged});
    cases.push_back({"a reference with a scheme", with([](BookSpec& s) { s.manifest_extra = "<item id=\"x\" href=\"file:///etc/passwd\" media-type=\"text/css\"/>"; }), damaged});
    cases.push_back({"names equal but for case", with([](BookSpec& s) { s.extra = {{.name = "OEBPS/CAP1.XHTML", .data = "x"}}; }), damaged});
    cases.push_back({"names equal once normalised", with([](BookSpec& s) {
                         s.extra = {{.name = "OEBPS/\xC3\xA1.css", .data = "x"}, {.name = "OEBPS/a\xCC\x81.css", .data = "y"}};
                     }), damaged});
    cases.push_back({"a name that is not UTF-8", with([](BookSpec& s) { s.extra = {{.name = "OEBPS/caf\xE9.css", .data = "x"}}; }), damaged});
    cases.push_back({"no container", with([](BookSpec&) {}), damaged});
    cases.push_back({"no readable document", with([](BookSpec& s) {
                         s.documents.clear();
                         s.spine_extra = "<itemref idref=\"nada\"/>";
                     }), damaged});
    cases.push_back({"a content document with a DTD", with([](BookSpec& s) {
                         s.documents[0].second = "<?xml version=\"1.0\"?><!DOCTYPE html [<!ENTITY a \"b\">]><html/>";
                     }), "No se admiten documentos XML con DTD."});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        std::vector<test::RawEntry> entries = book(c.spec);
        if (std::string(c.what) == "no container")
            entries.erase(std::remove_if(entries.begin(), entries.end(), [](const auto& e) { return e.name == "META-INF/container.xml"; }), entries.end());
        const fs::path path = dir / ("libro" + std::to_string(i) + ".epub");
        test::write_raw_zip(path, entries);
        EXPECT_EQ(refusal(path), c.message) << c.what;
        fs::remove(dir / "salida.epub");
    }
    // Not a ZIP at all.
    EXPECT_EQ(refusal(dir.write("foto.epub", "\xFF\xD8\xFF\xE0 JFIF")), damaged);
}

// The copy as another tool reads it: every entry's record as the source's,
// only the content documents changed, and those only by our marks.
TEST_F(Books, EveryEntryKeepsItsRecordAndOnlyTheTextChanges)
{
    BookSpec spec;
    spec.documents.push_back({"cap2.xhtml", xhtml("<h1>Capítulo</h1><p>Sin <em>énfasis</em> aún.</p>")});
    spec.extra = {{.name = "OEBPS/estilo.css", .data = "p { margin: 0 }", .deflate = true, .extra = std::string("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9)},
                  {.name = "OEBPS/imagen.png", .data = std::string(300, '\x89'), .comment = "una imagen"}};
    spec.manifest_extra = "<item id=\"css\" href=\"estilo.css\" media-type=\"text/css\"/>";
    const fs::path source = write(spec);
    const Converted converted = transform_book(source, dir / "salida.epub", FORTY);
    EXPECT_EQ(converted.words, 6);

    const test::WalkedArchive before = test::walk_zip(source), after = test::walk_zip(dir / "salida.epub");
    ASSERT_EQ(after.entries.size(), before.entries.size());
    EXPECT_FALSE(after.zip64_end);
    const ZipReader original(source), result(dir / "salida.epub");
    for (std::size_t i = 0; i < before.entries.size(); ++i) {
        const test::WalkedEntry& a = before.entries[i];
        const test::WalkedEntry& b = after.entries[i];
        EXPECT_EQ(b.name, a.name);
        test::expect_same_record(b, a);
        EXPECT_EQ(b.local_extra, a.local_extra) << a.name;
        const std::string old_data = original.read(*original.find(a.name));
        const std::string new_data = result.read(*result.find(a.name));
        if (a.name.ends_with(".xhtml")) {
            EXPECT_NE(new_data, old_data) << a.name;
            EXPECT_EQ(stripped(new_data), old_data) << a.name;
        } else {
            EXPECT_EQ(new_data, old_data) << a.name;
            EXPECT_EQ(b.crc, a.crc) << a.name;
        }
    }

    // And back: the marks taken out give the source's bytes.
    transform_book(dir / "salida.epub", dir / "restaurado.epub", FORTY, Marks::Remove);
    const ZipReader restored(dir / "restaurado.epub");
    for (const ZipEntry& entry : original.entries())
        EXPECT_EQ(restored.read(*restored.find(entry.name)), original.read(entry)) << entry.name;
}

TEST_F(Books, AMimetypeOutOfPlaceIsWrittenFirstAsTheFormatAsks)
{
    struct Case {
        const char* what;
        std::function<void(std::vector<test::RawEntry>&)> change;
    };
    const Case cases[] = {
        {"missing", [](auto& e) { e.erase(e.begin()); }},
        {"compressed", [](auto& e) { e[0].deflate = true; }},
        {"not first", [](auto& e) { std::rotate(e.begin(), e.begin() + 1, e.begin() + 3); }},
        {"with an extra field", [](auto& e) { e[0].extra = std::string("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9); }},
        {"ending in a line break", [](auto& e) { e[0].data += "\n"; }},
    };
    for (const Case& c : cases) {
        std::vector<test::RawEntry> entries = book({});
        c.change(entries);
        const fs::path source = dir / "libro.epub";
        test::write_raw_zip(source, entries);
        const Converted converted = transform_book(source, dir / "salida.epub", FORTY);
        EXPECT_NE(std::find(converted.warnings.begin(), converted.warnings.end(),
                            "La entrada «mimetype» se escribe primera, sin comprimir y con el texto "
                            "«application/epub+zip», como pide el formato EPUB."),
                  converted.warnings.end())
            << c.what;
        const test::WalkedArchive walked = test::walk_zip(dir / "salida.epub");
        ASSERT_FALSE(walked.entries.empty());
        const test::WalkedEntry& first = walked.entries.front();
        EXPECT_EQ(first.name, "mimetype") << c.what;
        EXPECT_EQ(first.method, 0) << c.what;
        EXPECT_TRUE(first.extra.empty() && first.local_extra.empty()) << c.what;
        EXPECT_EQ(first.size, 20u) << c.what;
        // The magic number where readers sniff it: "mimetype" then the text at byte 38.
        const std::string bytes = test::read_file(dir / "salida.epub");
        EXPECT_EQ(bytes.substr(30, 8), "mimetype") << c.what;
        EXPECT_EQ(bytes.substr(38, 20), "application/epub+zip") << c.what;
        EXPECT_EQ(std::count_if(walked.entries.begin(), walked.entries.end(), [](const auto& e) { return e.name == "mimetype"; }), 1)
            << c.what;
        fs::remove(dir / "salida.epub");
    }
}

// What converts with a word to the reader: pages laid out in advance, SVG
// pages, documents the reading order names but the book lacks.
TEST_F(Books, WarningsOfBooksThatConvert)
{
    struct Case {
        const char* what;
        std::string manifest, spine, warning;
    };
    const Case cases[] = {
        {"fixed layout", "", "<itemref idref=\"d0\" properties=\"rendition:layout-pre-paginated\"/>",
         "Libro de diseño fijo: el texto en negrita puede desbordar sus cajas."},
        {"an SVG page", "<item id=\"s\" href=\"p.svg\" media-type=\"image/svg+xml\"/>", "<itemref idref=\"s\"/>",
         "1 página(s) SVG del índice de lectura se copian sin énfasis."},
        {"a missing document", "<item id=\"m\" href=\"falta.xhtml\" media-type=\"application/xhtml+xml\"/>",
         "<itemref idref=\"m\"/>", "1 documento(s) del índice de lectura no están en el libro y se omiten."},
    };
    for (const Case& c : cases) {
        BookSpec spec;
        spec.manifest_extra = c.manifest;
        spec.spine_extra = c.spine;
        spec.extra = {{.name = "OEBPS/p.svg", .data = "<svg xmlns=\"http://www.w3.org/2000/svg\"><text>hola</text></svg>"}};
        const fs::path source = write(spec);
        const Converted converted = transform_book(source, dir / "salida.epub", FORTY);
        EXPECT_EQ(converted.words, 2) << c.what;
        EXPECT_NE(std::find(converted.warnings.begin(), converted.warnings.end(), c.warning), converted.warnings.end())
            << c.what;
        fs::remove(dir / "salida.epub");
        fs::remove(source);
    }
}

// The two kinds of books the corpus lacks: an EPUB 2 whose documents name
// the XHTML 1.1 DTD and use its entities, and an EPUB 3 that uses one
// without any DTD.
TEST_F(Books, BooksWithHtmlEntitiesConvertWhole)
{
    const std::string epub2 =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
        "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
        "<title>Dos</title></head><body><p>Caf&eacute;&nbsp;con&mdash;leche</p></body></html>";
    const std::string epub3 = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n" +
                              xhtml("<p>&iquest;Qu&eacute; tal?</p>").substr(39);
    for (const std::string& document : {epub2, epub3}) {
        BookSpec spec;
        spec.documents = {{"cap.xhtml", document}};
        const fs::path source = write(spec);
        const Converted converted = transform_book(source, dir / "salida.epub", FORTY);
        EXPECT_EQ(converted.words, document == epub2 ? 3 : 2);
        const ZipReader result(dir / "salida.epub");
        EXPECT_EQ(stripped(result.read(*result.find("OEBPS/cap.xhtml"))), document);
        fs::remove(dir / "salida.epub");
        fs::remove(source);
    }
}

// Cancelled between documents or within one: nothing is left.
TEST_F(Books, ACancelledBookLeavesNothing)
{
    BookSpec spec;
    std::string long_text;
    for (int i = 0; i < 3000; ++i) long_text += "palabra ";
    spec.documents = {{"a.xhtml", xhtml("<p>" + long_text + "</p>")}, {"b.xhtml", xhtml("<p>otra</p>")}};
    const fs::path source = write(spec);
    for (const int after : {1, 3}) { // asked before the first document; within it, after 1,024 words
        int asked = 0;
        EXPECT_THROW(transform_book(source, dir / "salida.epub", FORTY, Marks::Add, [&] { return ++asked >= after; }),
                     Cancelled)
            << after;
        EXPECT_FALSE(fs::exists(dir / "salida.epub"));
    }
    std::vector<int> seen;
    transform_book(source, dir / "salida.epub", FORTY, Marks::Add, {}, [&](int value) { seen.push_back(value); });
    EXPECT_EQ(seen, (std::vector<int>{47, 95}));
}

} // namespace
} // namespace vorlin::epub
