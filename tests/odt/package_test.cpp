#include "odt/package.h"

#include "core/errors.h"
#include "support/raw_zip.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vorlin::odt {
namespace {

constexpr const char* NAMESPACES =
    R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
    R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
    R"(xmlns:script="urn:oasis:names:tc:opendocument:xmlns:script:1.0" )"
    R"(xmlns:ooo="http://openoffice.org/2004/office" )"
    R"(xmlns:dom="http://www.w3.org/2001/xml-events" )"
    R"(xmlns:xlink="http://www.w3.org/1999/xlink" office:version="1.3")";

std::string content(const std::string& inside = "", const std::string& text = "<text:p>Hola mundo</text:p>")
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content ") + NAMESPACES + ">" +
           inside + "<office:body><office:text>" + text + "</office:text></office:body></office:document-content>";
}

std::string manifest(const std::string& extra = "")
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>)"
           R"(<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" )"
           R"(manifest:version="1.3"><manifest:file-entry manifest:full-path="/" )"
           R"(manifest:media-type="application/vnd.oasis.opendocument.text"/>)"
           R"(<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml">)" +
           extra + "</manifest:file-entry></manifest:manifest>";
}

// A minimal text package: mimetype first and stored, manifest, content,
// styles.
std::vector<test::RawEntry> package()
{
    return {{"mimetype", std::string(TEXT_TYPE)},
            {"META-INF/manifest.xml", manifest(), true},
            {"content.xml", content(), true},
            {"styles.xml", std::string("<office:document-styles ") + NAMESPACES + "/>", true}};
}

std::string basic_module(const std::string& code)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?><script:module xmlns:script="http://openoffice.org/2000/script" )"
           R"(script:name="Module1" script:language="StarBasic">)" +
           code + "</script:module>";
}

std::string flat(const std::string& type, const std::string& inside)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document ") + NAMESPACES +
           " office:mimetype=\"" + type + "\">" + inside +
           "<office:body><office:text><text:p>Hola</text:p></office:text></office:body></office:document>";
}

class Admission : public testing::Test {
protected:
    std::string refusal(const std::vector<test::RawEntry>& entries)
    {
        const auto path = dir / "d.odt";
        std::filesystem::remove(path);
        test::write_raw_zip(path, entries);
        try {
            admit_package(path);
        } catch (const ConversionError& error) {
            return error.what();
        }
        return "";
    }
    test::TempDir dir;
};

TEST_F(Admission, PackagesAreAdmittedOrRefusedWithTheirSentence)
{
    using Change = std::function<void(std::vector<test::RawEntry>&)>;
    const auto entry = [](std::vector<test::RawEntry>& e, const std::string& name) -> test::RawEntry& {
        for (auto& item : e)
            if (item.name == name) return item;
        return e.emplace_back(test::RawEntry{name, ""});
    };
    struct Case {
        const char* what;
        Change change;
        std::string refusal; // empty: admitted
    };
    const Case cases[] = {
        {"a minimal text document", [](auto&) {}, ""},
        {"the mimetype last and deflated (accepted on input)",
         [&](auto& e) {
             test::RawEntry mimetype = e.front();
             mimetype.deflate = true;
             e.erase(e.begin());
             e.push_back(mimetype);
         },
         ""},
        {"an empty Basic library declaration",
         [&](auto& e) {
             entry(e, "Basic/Standard/Module1.xml").data = basic_module("\n  ");
             entry(e, "Basic/script-lc.xml").data = "<x/>";
         },
         ""},
        {"a Basic module with code",
         [&](auto& e) { entry(e, "Basic/Standard/Module1.xml").data = basic_module("Sub Main\nShell(\"calc\")\nEnd Sub"); },
         MACROS},
        {"a Scripts folder", [&](auto& e) { entry(e, "Scripts/python/run.py").data = "import os"; }, MACROS},
        {"event listeners in the content",
         [&](auto& e) {
             entry(e, "content.xml").data = content(
                 "<office:scripts><office:event-listeners><script:event-listener script:language=\"ooo:script\" "
                 "script:event-name=\"dom:load\" xlink:href=\"vnd.sun.star.script:Standard.Module1.Main\"/>"
                 "</office:event-listeners></office:scripts>");
         },
         MACROS},
        {"a signature element in the styles",
         [&](auto& e) {
             entry(e, "styles.xml").data =
                 std::string("<office:document-styles ") + NAMESPACES +
                 "><dsig:document-signatures xmlns:dsig=\"urn:oasis:names:tc:opendocument:xmlns:digitalsignature:1.0\"/>"
                 "</office:document-styles>";
         },
         MACROS},
        {"empty event listeners",
         [&](auto& e) {
             entry(e, "content.xml").data = content("<office:scripts><office:event-listeners/></office:scripts>");
         },
         ""},
        {"a document signature", [&](auto& e) { entry(e, "META-INF/documentsignatures.xml").data = "<x/>"; }, MACROS},
        {"an encrypted entry in the manifest",
         [&](auto& e) {
             entry(e, "META-INF/manifest.xml").data = manifest(
                 "<manifest:encryption-data manifest:checksum-type=\"SHA1/1K\" manifest:checksum=\"AA==\"/>");
         },
         PASSWORD},
        {"a template", [&](auto& e) { e.front().data = std::string(TEMPLATE_TYPE); }, TEMPLATE},
        {"a master document", [&](auto& e) { e.front().data = std::string(MASTER_TYPE); }, MASTER},
        {"a spreadsheet", [&](auto& e) { e.front().data = "application/vnd.oasis.opendocument.spreadsheet"; }, NOT_TEXT},
        {"PNG bytes as the media type", [&](auto& e) { e.front().data = "\x89PNG\r\n\x1a\n"; }, NOT_TEXT},
        {"no mimetype entry", [&](auto& e) { e.erase(e.begin()); }, NOT_TEXT},
        {"no styles", [&](auto& e) { e.pop_back(); }, DAMAGED},
        {"no manifest", [&](auto& e) { e.erase(e.begin() + 1); }, DAMAGED},
        {"content that is no XML", [&](auto& e) { entry(e, "content.xml").data = "<office:"; }, DAMAGED},
        {"a document type declaration (external entity)",
         [&](auto& e) {
             entry(e, "content.xml").data =
                 "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY nasty SYSTEM \"file:///etc/passwd\">]>" + content();
         },
         ""}, // the sentence is the XML layer's; checked below
        {"two entries of one name",
         [&](auto& e) { e.push_back({"content.xml", content()}); },
         "Paquete OpenDocument demasiado complejo o con entradas duplicadas."},
        {"names equal after case folding",
         [&](auto& e) { e.push_back({"Content.XML", content()}); },
         "Paquete OpenDocument demasiado complejo o con entradas duplicadas."},
        {"a name that leaves the folder", [&](auto& e) { e.push_back({"../fuera.xml", "x"}); }, DAMAGED},
        {"a module as office programs write it (with a document type)",
         [&](auto& e) {
             entry(e, "Basic/Standard/Module1.xml").data =
                 "<?xml version=\"1.0\"?><!DOCTYPE script:module PUBLIC \"-//OpenOffice.org//DTD OfficeDocument "
                 "1.0//EN\" \"module.dtd\">" + basic_module("Sub Main\nEnd Sub");
         },
         MACROS},
        {"an empty module with a document type",
         [&](auto& e) {
             entry(e, "Basic/Standard/Module1.xml").data =
                 "<?xml version=\"1.0\"?><!DOCTYPE script:module PUBLIC \"x\" \"module.dtd\">" + basic_module("");
         },
         ""},
        {"an encrypted ZIP entry", [&](auto& e) { e.back().flags = 1; }, "No se admiten documentos cifrados."},
        {"a local name that lies", [&](auto& e) { e[2].local_name = "contenido.xml"; }, DAMAGED},
    };
    for (const Case& c : cases) {
        std::vector<test::RawEntry> entries = package();
        c.change(entries);
        const std::string got = refusal(entries);
        if (std::string(c.what).starts_with("a document type"))
            EXPECT_FALSE(got.empty()) << c.what;
        else
            EXPECT_EQ(got, c.refusal) << c.what;
    }
}

TEST_F(Admission, BytesBeforeTheFirstRecordAreDamage)
{
    // A whole archive in front of the document: readers disagree on which
    // of the two is the document.
    const std::string front = test::raw_zip(package());
    const std::string shifted = test::raw_zip(package());
    test::write_raw_zip(dir / "solo.odt", package());
    EXPECT_NO_THROW(admit_package(dir / "solo.odt"));
    std::ofstream(dir / "dos.odt", std::ios::binary) << front << shifted;
    try {
        admit_package(dir / "dos.odt");
        ADD_FAILURE() << "admitted";
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), DAMAGED);
    }
}

TEST_F(Admission, ASoundMimetypeIsFirstStoredAndBare)
{
    test::write_raw_zip(dir / "a.odt", package());
    EXPECT_TRUE(admit_package(dir / "a.odt").sound_mimetype);
    std::vector<test::RawEntry> entries = package();
    entries.front().deflate = true;
    test::write_raw_zip(dir / "b.odt", entries);
    EXPECT_FALSE(admit_package(dir / "b.odt").sound_mimetype);
}

TEST(FlatAdmission, FlatFilesCarryTheSameRefusals)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::string refusal;
    };
    const std::string text(TEXT_TYPE);
    const Case cases[] = {
        {"a flat text document", flat(text, ""), ""},
        {"the empty Standard library every flat file has",
         flat(text, "<office:scripts><office:script script:language=\"ooo:Basic\"><ooo:libraries>"
                    "<ooo:library-embedded ooo:name=\"Standard\"/></ooo:libraries></office:script></office:scripts>"),
         ""},
        {"Basic source code",
         flat(text, "<office:scripts><office:script script:language=\"ooo:Basic\"><ooo:libraries>"
                    "<ooo:library-embedded ooo:name=\"Standard\"><ooo:module ooo:name=\"M\"><ooo:source-code>Sub Main"
                    "\nEnd Sub</ooo:source-code></ooo:module></ooo:library-embedded></ooo:libraries></office:script>"
                    "</office:scripts>"),
         MACROS},
        {"event listeners",
         flat(text, "<office:scripts><office:event-listeners><script:event-listener script:language=\"ooo:script\" "
                    "script:event-name=\"dom:load\" xlink:href=\"x\"/></office:event-listeners></office:scripts>"),
         MACROS},
        {"event listeners with nothing bound but blanks and a comment",
         flat(text, "<office:scripts><office:event-listeners>\n  <!-- ninguno --></office:event-listeners>"
                    "</office:scripts>"),
         ""},
        {"Basic source code of blanks only",
         flat(text, "<office:scripts><ooo:source-code> \n\t<!-- x --></ooo:source-code></office:scripts>"), ""},
        {"Basic source code in a CDATA section",
         flat(text, "<office:scripts><ooo:source-code><![CDATA[Sub Main]]></ooo:source-code></office:scripts>"),
         MACROS},
        {"Basic source code of one character reference",
         flat(text, "<office:scripts><ooo:source-code>&#83;</ooo:source-code></office:scripts>"), MACROS},
        {"Basic source code inside an element of its own",
         flat(text, "<office:scripts><ooo:source-code> <text:span>Sub Main</text:span> </ooo:source-code>"
                    "</office:scripts>"),
         MACROS},
        {"a signature element",
         flat(text, "<dsig:document-signatures "
                    "xmlns:dsig=\"urn:oasis:names:tc:opendocument:xmlns:digitalsignature:1.0\"/>"),
         MACROS},
        {"the text type written with a character reference",
         flat("application/vnd&#46;oasis.opendocument.text", ""), ""},
        {"a signature in XML broken further on",
         flat(text, "<dsig:document-signatures "
                    "xmlns:dsig=\"urn:oasis:names:tc:opendocument:xmlns:digitalsignature:1.0\"/><text:p>"),
         DAMAGED},
        {"no office document, broken further on", "<?xml version=\"1.0\"?><html><p></html>", DAMAGED},
        {"a template", flat(std::string(TEMPLATE_TYPE), ""), TEMPLATE},
        {"a spreadsheet", flat("application/vnd.oasis.opendocument.spreadsheet", ""), NOT_TEXT},
        {"no office document", "<?xml version=\"1.0\"?><html/>", NOT_TEXT},
        {"broken XML", "<office:document", DAMAGED},
    };
    for (const Case& c : cases) {
        std::string got;
        try {
            admit_flat(c.bytes);
        } catch (const ConversionError& error) {
            got = error.what();
        }
        EXPECT_EQ(got, c.refusal) << c.what;
    }
}

} // namespace
} // namespace vorlin::odt
