// EPUB books: the guard's refusals, the splicing of emphasis into content
// documents (checked on their bytes), and whole books checked as another
// tool reads their ZIP records.

#include "epub/book.h"
#include "epub/content.h"
#include "epub/face.h"
#include "service/service.h"

#include "core/limits.h"
#include "support/address_cap.h"
#include "support/epub_fixture.h"
#include "support/raw_zip.h"
#include "support/temp_dir.h"
#include "support/word_runs.h"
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
        // Again, with our marks taken out first: no stacking, the same as from the source.
        EXPECT_EQ(emphasise_document(spliced.data, c.options, {.earlier = MARK_CLASS}).data, spliced.data) << c.what;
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
         "Los documentos del libro deben estar en UTF-8 o UTF-16; este usa ISO-8859-1."},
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
    EXPECT_EQ(emphasise_document(emphasise_document(source, FORTY).data, SEVENTY, {.earlier = MARK_CLASS}).data,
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
    std::string refusal_to_undo(const fs::path& source)
    {
        try {
            restore(source, dir / "salida.epub");
            return "restored";
        } catch (const ConversionError& error) {
            EXPECT_FALSE(fs::exists(dir / "salida.epub"));
            return error.what();
        }
    }
    std::string refusal(const fs::path& source)
    {
        try {
            emphasise(source, dir / "salida.epub", FORTY);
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
    const Converted converted = emphasise(source, dir / "salida.epub", FORTY);
    EXPECT_EQ(converted.words, 6);

    const test::WalkedArchive before = test::walk_zip(source), after = test::walk_zip(dir / "salida.epub");
    // Our record comes last, after every entry of the source.
    ASSERT_EQ(after.entries.size(), before.entries.size() + 1);
    EXPECT_EQ(after.entries.back().name, "META-INF/vorlin-reader.xml");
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
    restore(dir / "salida.epub", dir / "restaurado.epub");
    const ZipReader restored(dir / "restaurado.epub");
    ASSERT_EQ(restored.entries().size(), original.entries().size());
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
        const Converted converted = emphasise(source, dir / "salida.epub", FORTY);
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
        const Converted converted = emphasise(source, dir / "salida.epub", FORTY);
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
        const Converted converted = emphasise(source, dir / "salida.epub", FORTY);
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
        EXPECT_THROW(emphasise(source, dir / "salida.epub", FORTY, [&] { return ++asked >= after; }),
                     Cancelled)
            << after;
        EXPECT_FALSE(fs::exists(dir / "salida.epub"));
    }
    std::vector<int> seen;
    emphasise(source, dir / "salida.epub", FORTY, {}, [&](int value) { seen.push_back(value); });
    EXPECT_EQ(seen, (std::vector<int>{47, 95}));
}

// --- text read without emphasis ----------------------------------------------

// A block as "text [plain] text": the stretches read without emphasis in
// brackets.
std::string shown(const Block& block)
{
    std::u32string out;
    for (std::size_t i = 0; i <= block.text.size(); ++i) {
        for (const Interval& stretch : block.plain) {
            if (stretch.end == i && stretch.start != i) out += U']';
            if (stretch.start == i) out += U'[';
            if (stretch.start == i && stretch.end == i) out += U']';
        }
        if (i < block.text.size()) out += block.text[i];
    }
    return encode_utf8(out);
}

// What is no prose is still text a reader sees: code, keyboard input,
// program output, formulas, times and CDATA sections are read, never
// emphasised, and no word runs into or out of them; what no reader sees as
// text (scripts, templates, ruby annotations, a formula's TeX source) is
// not read at all.
TEST(EpubContent, CodeFormulasAndCDataAreReadWithoutEmphasis)
{
    struct Case {
        const char* what;
        std::string body;
        std::string blocks; // shown(), joined with " | "
        int words;
    };
    const Case cases[] = {
        {"code within a paragraph", "<p>Usa <code>ls -l</code> ahora</p>", "Usa [ls -l] ahora", 2},
        {"a CDATA section among words", "<p>a<![CDATA[d e]]>g</p>", "a[d e]g", 2},
        {"a paragraph that is a CDATA section", "<p><![CDATA[Un párrafo & <entero>]]></p>",
         "[Un párrafo & <entero>]", 0},
        {"preformatted text, line by line", "<pre>int x;\n  x = 1;<br/>fin</pre><p>Luego</p>",
         "[int x;] | [  x = 1;] | [fin] | Luego", 1},
        {"a formula, without its TeX source",
         "<p>Área <math xmlns=\"http://www.w3.org/1998/Math/MathML\"><semantics><mi>π</mi><msup><mi>r</mi><mn>2</mn>"
         "</msup><annotation encoding=\"application/x-tex\">\\pi r^2</annotation></semantics></math> total</p>",
         "Área [πr2 ] total", 2},
        {"keyboard input, output and times", "<p><kbd>Ctrl</kbd>+<samp>hecho</samp> el <time>lunes</time></p>",
         "[Ctrl]+[hecho] el [lunes]", 1},
        {"an empty code element parts two words", "<p>uno<code></code>dos</p>", "uno[]dos", 2},
        {"blocks inside code part nothing", "<p><code>a<div>b</div>c</code></p>", "[abc]", 0},
        {"what no reader sees as text", "<p>uno<script>x()</script> <template><p>t</p></template>dos<rt>x</rt></p>",
         "uno  dos", 2},
    };
    for (const Case& c : cases) {
        const std::string source = xhtml(c.body);
        std::string blocks;
        for (const Block& block : document_blocks(source)) blocks += (blocks.empty() ? "" : " | ") + shown(block);
        EXPECT_EQ(blocks, c.blocks) << c.what;
        const Spliced spliced = emphasise_document(source, FORTY);
        EXPECT_EQ(spliced.words, c.words) << c.what;
        EXPECT_EQ(stripped(spliced.data), source) << c.what;
    }
}

// The same text in every format: what is read without emphasis reaches the
// book, Word, HTML and plain text alike, never in bold, and the words are
// counted alike.
TEST_F(Books, TextReadWithoutEmphasisReachesEveryFormat)
{
    BookSpec spec;
    spec.documents = {{"cap1.xhtml",
                       xhtml("<h1>Título</h1><p>Usa <code>ls -l</code> ahora.</p><p><![CDATA[Texto en CDATA]]></p>"
                             "<pre>int x;\nx = 1;</pre><p>Área <math xmlns=\"http://www.w3.org/1998/Math/MathML\">"
                             "<mi>π</mi><mi>r</mi></math> total</p>")}};
    const fs::path source = write(spec);
    for (const char* target : {"l.epub", "l.docx", "l.html", "l.txt"})
        EXPECT_EQ(convert(source, dir / target).words, 5) << target;
    EXPECT_EQ(test::read_file(dir / "l.txt").rfind("Título\nUsa ls -l ahora.\nTexto en CDATA\nint x;\nx = 1;\n"
                                                    "Área πr total", 0),
              0u)
        << test::read_file(dir / "l.txt");
    const std::vector<std::string> plain = {"ls -l", "CDATA", "int x;", "x = 1;", "πr"};
    std::size_t bold = 0;
    std::string text;
    for (const auto& paragraph : test::read_runs(dir / "l.docx")) {
        for (const test::WordRun& run : paragraph) {
            bold += run.bold;
            text += run.text;
            for (const std::string& part : plain) {
                if (run.text.find(part) != std::string::npos) {
                    EXPECT_FALSE(run.bold) << run.text;
                }
            }
        }
    }
    EXPECT_EQ(bold, 5u);
    for (const std::string& part : plain) EXPECT_NE(text.find(part), std::string::npos) << part;
    const std::string html = test::read_file(dir / "l.html");
    for (const std::string& part : plain) {
        EXPECT_NE(html.find(part), std::string::npos) << part;
        EXPECT_EQ(html.find("<strong>" + part.substr(0, 1)), std::string::npos) << part;
    }
}

// --- our class ------------------------------------------------------------------

TEST(EpubContent, OurClassIsOneTheSourceHoldsNowhere)
{
    struct Case {
        const char* what;
        std::vector<std::string> documents;
        std::string expected;
    };
    const Case cases[] = {
        {"nothing of ours", {xhtml("<p>Hola</p>")}, "vorlin"},
        {"the author's own bold of our class", {xhtml("<p><b class=\"vorlin\">Hola</b></p>")}, "vorlin-2"},
        {"any text that holds it", {xhtml("<p>vorlin</p>"), xhtml("<p>vorlin-2 vorlin-3x</p>")}, "vorlin-4"},
        {"a longer number holds the shorter ones", {xhtml("<p>vorlin-23</p>")}, "vorlin-3"},
        {"UTF-16 is read as text", {std::string("\xFF\xFE<\0p\0>\0v\0o\0r\0l\0i\0n\0<\0/\0p\0>\0", 22)}, "vorlin-2"},
    };
    for (const Case& c : cases) {
        TakenClasses taken;
        for (const std::string& document : c.documents) taken.add(document);
        EXPECT_EQ(taken.first_free(), c.expected) << c.what;
    }
    // Our own marks of a conversion before are not the source's.
    TakenClasses taken;
    taken.add(emphasise_document(xhtml("<p>Hola</p>"), FORTY).data, MARK_CLASS);
    EXPECT_EQ(taken.first_free(), "vorlin");
    EXPECT_TRUE(is_mark_class("vorlin-12"));
    for (const char* other : {"vorlin-1", "vorlin-02", "vorlin-", "negrita", "vorlin-2x"}) EXPECT_FALSE(is_mark_class(other)) << other;
}

// --- books of ours ----------------------------------------------------------------

// Every entry of `a` and `b` alike: names in order, records as another tool
// reads them, data.
void expect_same_entries(const fs::path& a, const fs::path& b, const std::string& what)
{
    const test::WalkedArchive left = test::walk_zip(a), right = test::walk_zip(b);
    ASSERT_EQ(right.entries.size(), left.entries.size()) << what;
    const ZipReader one(a), other(b);
    for (std::size_t i = 0; i < left.entries.size(); ++i) {
        ASSERT_EQ(right.entries[i].name, left.entries[i].name) << what;
        test::expect_same_record(right.entries[i], left.entries[i]);
        EXPECT_EQ(right.entries[i].local_extra, left.entries[i].local_extra) << what << ": " << left.entries[i].name;
        EXPECT_EQ(right.entries[i].crc, left.entries[i].crc) << what << ": " << left.entries[i].name;
        EXPECT_EQ(other.read(other.entries()[i]), one.read(one.entries()[i])) << what << ": " << left.entries[i].name;
    }
}

std::string entry_data(const fs::path& book_path, const std::string& name)
{
    const ZipReader archive(book_path);
    const ZipEntry* entry = archive.find(name);
    return entry ? archive.read(*entry) : std::string("(none)");
}

// Whatever we write, our undo reads and our conversion takes again: a
// document grown past a source's 16 MB, a book grown past a source's 128 MB
// expanded.
TEST_F(Books, OurBooksGrownPastTheSourceLimitsComeBackAndConvertAgain)
{
    std::string six, two;
    while (six.size() < (6u << 20)) six += "palabra ";
    two = six.substr(0, 2u << 20);
    struct Case {
        const char* what;
        std::string words;
        std::size_t filler; // an entry of zeros outside the spine
    };
    const Case cases[] = {
        {"a document grown past 16 MB", six, 0},
        {"a book grown past 128 MB expanded", two, 124u << 20},
    };
    test::cap_address_growth(std::size_t(2) << 30);
    for (const Case& c : cases) {
        BookSpec spec;
        spec.documents = {{"cap1.xhtml", xhtml("<p>" + c.words + "</p>")}};
        if (c.filler) spec.extra = {{.name = "OEBPS/relleno.bin", .data = std::string(c.filler, '\0'), .deflate = true}};
        const fs::path source = write(spec);
        emphasise(source, dir / "salida.epub", FORTY);
        const Book result = admit_book(dir / "salida.epub", Admission::Result);
        std::uint64_t total = 0;
        for (const ZipEntry& entry : result.archive.entries()) total += entry.size;
        if (c.filler)
            EXPECT_GT(total, MAX_EXPANDED) << c.what;
        else
            EXPECT_GT(result.archive.find("OEBPS/cap1.xhtml")->size, MAX_XML) << c.what;

        restore(dir / "salida.epub", dir / "restaurado.epub");
        expect_same_entries(source, dir / "restaurado.epub", c.what);
        emphasise(dir / "salida.epub", dir / "otra.epub", SEVENTY);
        emphasise(source, dir / "directa.epub", SEVENTY);
        EXPECT_EQ(entry_data(dir / "otra.epub", "OEBPS/cap1.xhtml"), entry_data(dir / "directa.epub", "OEBPS/cap1.xhtml"))
            << c.what;
        for (const char* name : {"salida.epub", "restaurado.epub", "otra.epub", "directa.epub", "libro.epub"})
            fs::remove(dir / name);
    }
}

// A source that holds our class already keeps its own elements of it: ours
// take another class, recorded in the book, and undo gives back every byte.
TEST_F(Books, AnAuthorsOwnBoldOfOurClassSurvivesUndo)
{
    test::cap_address_growth(std::size_t(512) << 20);
    BookSpec spec;
    spec.documents = {{"cap1.xhtml", xhtml("<p>Texto <b class=\"vorlin\">del autor</b> y vorlin-2.</p>")},
                      {"cap2.xhtml", xhtml("<p>Nada <b class=\"vorlin\">más</b></p>")}};
    const fs::path source = write(spec);
    EXPECT_EQ(emphasise(source, dir / "salida.epub", FORTY).words, 7);
    const std::string chapter = entry_data(dir / "salida.epub", "OEBPS/cap1.xhtml");
    EXPECT_NE(chapter.find("<b class=\"vorlin\"><b class=\"vorlin-3\">de</b>l"), std::string::npos) << chapter;
    const std::string record = entry_data(dir / "salida.epub", "META-INF/vorlin-reader.xml");
    EXPECT_NE(record.find("marks=\"vorlin-3\""), std::string::npos) << record;

    restore(dir / "salida.epub", dir / "restaurado.epub");
    expect_same_entries(source, dir / "restaurado.epub", "undo");
    // Converted again, then undone: the same.
    emphasise(dir / "salida.epub", dir / "otra.epub", SEVENTY);
    emphasise(source, dir / "directa.epub", SEVENTY);
    for (const char* name : {"OEBPS/cap1.xhtml", "OEBPS/cap2.xhtml", "META-INF/vorlin-reader.xml"})
        EXPECT_EQ(entry_data(dir / "otra.epub", name), entry_data(dir / "directa.epub", name)) << name;
    restore(dir / "otra.epub", dir / "de-nuevo.epub");
    expect_same_entries(source, dir / "de-nuevo.epub", "undo after converting again");
    // A book without our record is taken for one converted before records
    // were kept (EpubUndo.ABookConvertedBeforeRecordsWereKeptComesBack):
    // marks of the first class go, into a new file; the source stays.
    const std::string before = test::read_file(source);
    restore(source, dir / "sin-registro.epub");
    EXPECT_EQ(entry_data(dir / "sin-registro.epub", "OEBPS/cap2.xhtml"), xhtml("<p>Nada más</p>"));
    EXPECT_EQ(test::read_file(source), before);
}

// Where we wrote the mimetype entry the format asks for, undo puts the
// source's own back: its place, its record, its bytes; or no entry where it
// had none.
TEST_F(Books, UndoPutsBackTheSourcesOwnMimetypeEntry)
{
    test::cap_address_growth(std::size_t(512) << 20);
    struct Case {
        const char* what;
        std::function<void(std::vector<test::RawEntry>&)> change;
    };
    const Case cases[] = {
        {"missing", [](auto& e) { e.erase(e.begin()); }},
        {"compressed", [](auto& e) { e[0].deflate = true; }},
        {"not first", [](auto& e) { std::rotate(e.begin(), e.begin() + 1, e.begin() + 3); }},
        {"with an extra field", [](auto& e) { e[0].extra = std::string("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9); }},
        {"ending in CR LF", [](auto& e) { e[0].data += "\r\n"; }},
        {"another text, with a comment", [](auto& e) {
             e[0].data = "application/zip";
             e[0].comment = "hecho a mano";
         }},
    };
    for (const Case& c : cases) {
        std::vector<test::RawEntry> entries = book({});
        c.change(entries);
        const fs::path source = dir / "libro.epub";
        test::write_raw_zip(source, entries);
        emphasise(source, dir / "salida.epub", FORTY);
        EXPECT_EQ(test::walk_zip(dir / "salida.epub").entries.front().name, "mimetype") << c.what;
        restore(dir / "salida.epub", dir / "restaurado.epub");
        expect_same_entries(source, dir / "restaurado.epub", c.what);
        // Through a second conversion too.
        emphasise(dir / "salida.epub", dir / "otra.epub", SEVENTY);
        restore(dir / "otra.epub", dir / "de-nuevo.epub");
        expect_same_entries(source, dir / "de-nuevo.epub", c.what);
        for (const char* name : {"salida.epub", "restaurado.epub", "otra.epub", "de-nuevo.epub", "libro.epub"})
            fs::remove(dir / name);
    }
}

// A book of SVG pages only (a comic) has no words: it is copied with the
// warning the SVG pages of other books get, and comes back as it was.
TEST_F(Books, ABookOfSvgPagesOnlyIsCopiedWithAWarning)
{
    test::cap_address_growth(std::size_t(512) << 20);
    BookSpec spec;
    spec.documents.clear();
    spec.manifest_extra = "<item id=\"s\" href=\"p.svg\" media-type=\"image/svg+xml\"/>";
    spec.spine_extra = "<itemref idref=\"s\"/>";
    spec.extra = {{.name = "OEBPS/p.svg", .data = "<svg xmlns=\"http://www.w3.org/2000/svg\"><text>hola</text></svg>"}};
    const fs::path source = write(spec);
    const Converted converted = emphasise(source, dir / "salida.epub", FORTY);
    EXPECT_EQ(converted.words, 0);
    EXPECT_NE(std::find(converted.warnings.begin(), converted.warnings.end(),
                        "1 página(s) SVG del índice de lectura se copian sin énfasis."),
              converted.warnings.end());
    EXPECT_EQ(entry_data(dir / "salida.epub", "OEBPS/p.svg"), entry_data(source, "OEBPS/p.svg"));
    restore(dir / "salida.epub", dir / "restaurado.epub");
    expect_same_entries(source, dir / "restaurado.epub", "undo");
    const Result result = convert(source, dir / "servicio.epub");
    EXPECT_EQ(result.words, 0);
    EXPECT_EQ(result.state, ResultState::Unchanged);
}

// The refusals of what a book holds too much of, or holds in another
// encoding, say so; crafted books take no more memory than a book's worth.
TEST_F(Books, RefusalsNameTheirCause)
{
    test::cap_address_growth(std::size_t(512) << 20);
    const auto spanish = [](std::size_t n) {
        std::string digits = std::to_string(n), out;
        for (std::size_t i = 0; i < digits.size(); ++i) out += (i && (digits.size() - i) % 3 == 0 ? "." : "") + digits.substr(i, 1);
        return out;
    };
    const auto with = [](auto change) {
        BookSpec spec;
        change(spec);
        return spec;
    };
    const auto latin1 = [](const std::string& declaration) {
        return declaration + "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body><p>Espa\xF1"
                             "a</p></body></html>";
    };
    // A document that declares more bytes than it holds: the guard refuses
    // it before reading it.
    const auto large = [](BookSpec& s) {
        s.manifest_extra = "<item id=\"g\" href=\"grande.xhtml\" media-type=\"application/xhtml+xml\"/>";
        s.spine_extra = "<itemref idref=\"g\"/>";
    };
    struct Case {
        const char* what;
        BookSpec spec;
        std::string message;
    };
    const Case cases[] = {
        {"more entries than the limit", with([](BookSpec& s) {
             for (std::size_t i = 0; i <= MAX_ENTRIES; ++i) s.extra.push_back({.name = "OEBPS/f" + std::to_string(i)});
         }),
         "El libro tiene demasiadas entradas (más de " + spanish(MAX_ENTRIES) + ")."},
        {"more documents in the reading order than the limit", with([](BookSpec& s) {
             for (std::size_t i = 0; i <= MAX_SPINE; ++i) s.spine_extra += "<itemref idref=\"d0\"/>";
         }),
         "El índice de lectura del libro tiene demasiados documentos (más de " + spanish(MAX_SPINE) + ")."},
        {"a document in ISO-8859-1",
         with([&](BookSpec& s) { s.documents[0].second = latin1("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"); }),
         "Los documentos del libro deben estar en UTF-8 o UTF-16; «OEBPS/cap1.xhtml» usa ISO-8859-1."},
        {"a document in windows-1252",
         with([&](BookSpec& s) { s.documents[0].second = latin1("<?xml version='1.0' encoding='windows-1252'?>"); }),
         "Los documentos del libro deben estar en UTF-8 o UTF-16; «OEBPS/cap1.xhtml» usa windows-1252."},
        {"Latin-1 bytes without a declaration", with([&](BookSpec& s) { s.documents[0].second = latin1(""); }),
         "Los documentos del libro deben estar en UTF-8 o UTF-16; «OEBPS/cap1.xhtml» no lo está."},
        {"a record of ours that is not one", with([](BookSpec& s) {
             s.extra = {{.name = "META-INF/vorlin-reader.xml", .data = "<vorlin-reader version=\"1\" marks=\"negrita\"/>"}};
         }),
         "El EPUB está dañado o no es compatible."},
        {"a record whose mimetype is no base64", with([](BookSpec& s) {
             s.extra = {{.name = "META-INF/vorlin-reader.xml",
                         .data = "<vorlin-reader version=\"1\" marks=\"vorlin\"><mimetype place=\"1\" central=\"*\" "
                                 "local=\"QQ==\"/></vorlin-reader>"}};
         }),
         "El EPUB está dañado o no es compatible."},
        {"a source's document past 16 MB", with([&](BookSpec& s) {
             large(s);
             s.extra = {{.name = "OEBPS/grande.xhtml", .data = "x", .deflate = true, .declared_size = 17u << 20}};
         }),
         "Un documento del libro supera el límite de 16 MB."},
        {"a document of ours past 64 MB", with([&](BookSpec& s) {
             large(s);
             s.extra = {{.name = "OEBPS/grande.xhtml", .data = "x", .deflate = true, .declared_size = 65u << 20},
                        {.name = "META-INF/vorlin-reader.xml", .data = "<vorlin-reader version=\"1\" marks=\"vorlin\"/>"}};
         }),
         "Un documento del libro supera el límite de 64 MB."},
        {"a book of ours past 512 MB expanded", with([](BookSpec& s) {
             s.extra = {{.name = "OEBPS/a.bin", .data = "x", .deflate = true, .declared_size = 300u << 20},
                        {.name = "OEBPS/b.bin", .data = "x", .deflate = true, .declared_size = 300u << 20},
                        {.name = "META-INF/vorlin-reader.xml", .data = "<vorlin-reader version=\"1\" marks=\"vorlin\"/>"}};
         }),
         "El libro descomprimido supera el límite de 512 MB."},
    };
    for (const Case& c : cases) {
        const fs::path path = dir / "libro.epub";
        test::write_raw_zip(path, book(c.spec));
        EXPECT_EQ(refusal(path), c.message) << c.what;
        if (c.message.starts_with("Los documentos")) {
            try {
                text(path, SIZE_MAX);
                ADD_FAILURE() << c.what << ": its text was read";
            } catch (const ConversionError& error) {
                EXPECT_EQ(error.what(), c.message) << c.what << ", read as text";
            }
        }
        fs::remove(path);
    }
    // Undo takes out only what a book of ours records, or, in a book we
    // converted before records were kept, the marks of the first class.
    const fs::path plain = write({});
    EXPECT_EQ(refusal_to_undo(plain), "Este libro no lleva énfasis de Vorlin Reader que quitar.");
}

// The record is outside input: kept records that name another entry than
// the mimetype (a path outside the folder, another part of the book) are
// damage, and undo writes nothing.
TEST_F(Books, UndoRefusesAKeptRecordNamingAnotherEntry)
{
    const auto base64 = [](const std::string& bytes) {
        static const char* const digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (std::size_t i = 0; i < bytes.size(); i += 3) {
            std::uint32_t group = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
            if (i + 1 < bytes.size()) group |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
            if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
            out += digits[(group >> 18) & 63];
            out += digits[(group >> 12) & 63];
            out += i + 1 < bytes.size() ? digits[(group >> 6) & 63] : '=';
            out += i + 2 < bytes.size() ? digits[group & 63] : '=';
        }
        return out;
    };
    for (const std::string name : {"../fuera.sh", "META-INF/container.xml"}) {
        // One entry's records as an archive holds them: local header and
        // data first, then the central record.
        const std::string archive = test::raw_zip({{name, "hola"}});
        const std::string local = archive.substr(0, 30 + name.size() + 4);
        const std::string central = archive.substr(local.size(), 46 + name.size());
        BookSpec spec;
        spec.extra.push_back({"META-INF/vorlin-reader.xml",
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vorlin-reader version=\"1\" marks=\"vorlin\">"
                              "<mimetype place=\"0\" central=\"" + base64(central) + "\" local=\"" + base64(local) +
                                  "\"/></vorlin-reader>\n"});
        EXPECT_EQ(refusal_to_undo(write(spec)), "El EPUB está dañado o no es compatible.") << name;
    }
}

// A result of an earlier version: marks of the first class, no record.
TEST(EpubUndo, ABookConvertedBeforeRecordsWereKeptComesBack)
{
    test::TempDir dir;
    const fs::path source = dir / "antes.epub";
    test::write_raw_zip(source, book({}));
    const fs::path old_result = dir / "resultado.epub";
    {
        // What an earlier version wrote: the same book, its words marked.
        std::vector<test::RawEntry> entries = book({});
        for (test::RawEntry& entry : entries)
            if (entry.name.ends_with(".xhtml"))
                entry.data = emphasise_document(entry.data, FORTY).data;
        test::write_raw_zip(old_result, entries);
    }
    restore(old_result, dir / "deshecho.epub");
    const ZipReader original(source), restored(dir / "deshecho.epub");
    ASSERT_EQ(restored.entries().size(), original.entries().size());
    for (std::size_t i = 0; i < original.entries().size(); ++i) {
        EXPECT_EQ(restored.entries()[i].name, original.entries()[i].name);
        EXPECT_EQ(restored.read(restored.entries()[i]), original.read(original.entries()[i]))
            << original.entries()[i].name;
    }
}

} // namespace
} // namespace vorlin::epub
