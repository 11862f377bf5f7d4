#include "word/docx.h"

#include "support/raw_zip.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace vorlin::docx {
namespace {

using test::RawEntry;
using Entries = std::vector<RawEntry>;

// Runs validate_package on the package; returns "" when accepted, the
// ConversionError's message when refused, "archive"/"xml" for the untranslated failures.
std::string verdict(const Entries& entries)
{
    // A directory of its own for this call, so the fixed name p.docx cannot pick up bytes left by
    // an earlier case.
    test::TempDir dir;
    test::write_raw_zip(dir / "p.docx", entries);
    try {
        // The reader is constructed inside the try, so an archive that fails on opening and one
        // that fails during validation both come back as "archive".
        validate_package(ZipReader(dir / "p.docx"));
        return "";
    } catch (const ConversionError& error) {
        return error.what();
    } catch (const ArchiveError&) {
        return "archive";
    } catch (const XmlSyntaxError&) {
        return "xml";
    }
}

// The change works on a fresh copy of the minimal package, so cases cannot affect one another.
// Callers that use positions rely on its entry order: index 2 is the main part.
Entries with(std::function<void(Entries&)> change)
{
    Entries entries = test::minimal_docx("<w:p/>");
    change(entries);
    return entries;
}

// The reference points into the vector, so a case can edit an entry in place, but it holds only
// until the vector is resized. With duplicate names the first entry is returned.
RawEntry& entry(Entries& entries, const std::string& name)
{
    for (RawEntry& e : entries)
        if (e.name == name) return e;
    // An unknown name is a mistake in the test itself; throwing stops the test, where a silent
    // return would leave a case that changes nothing.
    throw std::logic_error(name);
}

// The relationship is pasted in unescaped, so the caller must supply a complete element.
std::string rels_with(const std::string& relationship)
{
    return R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" + relationship +
           "</Relationships>";
}

// Two rules share this text, the entry count and the ban on repeated names, so a limit test has to
// keep its names distinct to show which rule refused.
const char* const COMPLEX = "Paquete DOCX demasiado complejo o con entradas duplicadas.";
const char* const EXPANDED = "El documento descomprimido supera el límite de 128 MB.";
const char* const ENCRYPTED = "No se admiten documentos cifrados.";
const char* const INVALID = "El archivo no es un documento DOCX válido.";
const char* const MACROS = "No se admiten documentos con macros o firmas digitales.";
const char* const XML_SIZE = "Una parte XML supera el límite de 16 MB.";
const char* const CONTENT_TYPE = "Se requiere un DOCX estándar sin macros (OOXML transicional).";
const char* const RELATIONSHIP = "El paquete DOCX no contiene una relación válida al documento principal.";
const char* const DTD = "No se admiten documentos XML con DTD.";

TEST(ValidatePackage, EachTestRefusesWithItsMessage)
{
    const std::string officeDocument =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
    const auto relationship = [&](const std::string& target, const std::string& extra = "") {
        return rels_with("<Relationship Id=\"r\" Type=\"" + officeDocument + "\" Target=\"" + target + "\"" + extra +
                         "/>");
    };
    struct Case {
        const char* name;
        Entries entries;
        std::string expected;
    };
    const Case cases[] = {
        {"minimal package", test::minimal_docx("<w:p/>"), ""},
        {"duplicate names", with([](Entries& e) { e.push_back({"word/document.xml", "x"}); }), COMPLEX},
        {"expanded size over 128 MB", with([](Entries& e) {
             e.push_back({"media/a.bin", "x", true, 0, 0x7FFFFFFFu});
             e.push_back({"media/b.bin", "x", true, 0, 0x7FFFFFFFu});
         }), EXPANDED},
        {"encrypted entry", with([](Entries& e) { e.push_back({"media/a.bin", "x", false, 0x0001}); }), ENCRYPTED},
        {"missing main part", with([](Entries& e) { e.erase(e.begin() + 2); }), INVALID},
        {"required name in other case", with([](Entries& e) { entry(e, "_rels/.rels").name = "_rels/.RELS"; }), INVALID},
        {"name climbing out of the folder", with([](Entries& e) { e.push_back({"word/../../evil.sh", "x"}); }), INVALID},
        {"name that is only ..", with([](Entries& e) { e.push_back({"..", "x"}); }), INVALID},
        {"absolute name", with([](Entries& e) { e.push_back({"/etc/evil", "x"}); }), INVALID},
        {"drive letter", with([](Entries& e) { e.push_back({"C:/evil.bat", "x"}); }), INVALID},
        {"a local header naming another entry",
         with([](Entries& e) { entry(e, "word/document.xml").local_name = "word/evilname.xml"; }), "archive"},
        {"a local header naming the same entry in another case",
         with([](Entries& e) { entry(e, "word/document.xml").local_name = "word/Document.xml"; }), "archive"},
        {"backslashes", with([](Entries& e) { e.push_back({"word\\..\\evil.bat", "x"}); }), INVALID},
        {"dots inside a name are fine", with([](Entries& e) { e.push_back({"word/media/a..b.png", "x"}); }), ""},
        {"macro project, any case", with([](Entries& e) { e.push_back({"word/vbaProject.bin", "x"}); }), MACROS},
        {"name merely containing the letters",
         with([](Entries& e) { e.push_back({"customXml/VBAProjectData.xml", "<a/>"}); }), MACROS},
        {"signature folder", with([](Entries& e) { e.push_back({"_xmlsignatures/sig1.xml", "<a/>"}); }), MACROS},
        {"signature folder in capitals passes test 5",
         with([](Entries& e) { e.push_back({"_XMLSIGNATURES/sig1.xml", "<a/>"}); }), ""},
        {"declared XML part over 16 MB",
         with([](Entries& e) { e.push_back({"word/styles.xml", "<a/>", true, 0, 16'777'217u}); }), XML_SIZE},
        {"declared .rels part over 16 MB",
         with([](Entries& e) { e.push_back({"word/_rels/x.rels", "<a/>", true, 0, 16'777'217u}); }), XML_SIZE},
        {"the suffix test is case-sensitive",
         with([](Entries& e) { e.push_back({"word/notes.XML", "x", true, 0, 20'000'000u}); }), ""},
        {"macro-enabled content type", with([](Entries& e) {
             std::string& types = entry(e, "[Content_Types].xml").data;
             types.replace(types.find("document.main+xml"), 17, "document.macroEnabled.main+xml");
         }), CONTENT_TYPE},
        {"content type on any child element", with([](Entries& e) {
             entry(e, "[Content_Types].xml").data =
                 "<T><Whatever ContentType=\"" + std::string(MAIN_CONTENT_TYPE) + "\"/></T>";
         }), ""},
        {"DTD in the content types", with([](Entries& e) {
             entry(e, "[Content_Types].xml").data = "<!DOCTYPE T><T/>";
         }), DTD},
        {"malformed content types", with([](Entries& e) { entry(e, "[Content_Types].xml").data = "<T>"; }), "xml"},
        {"leading slashes are removed", with([&](Entries& e) {
             entry(e, "_rels/.rels").data = relationship("//word/document.xml");
         }), ""},
        {"dot-slash target", with([&](Entries& e) {
             entry(e, "_rels/.rels").data = relationship("./word/document.xml");
         }), ""},
        {"main part under another name", with([&](Entries& e) {
             entry(e, "word/document.xml").name = "word/document2.xml";
             entry(e, "_rels/.rels").data = relationship("/word/document2.xml");
         }), ""},
        {"escaped target", with([&](Entries& e) {
             entry(e, "_rels/.rels").data = relationship("word/docu%6Dent.xml");
         }), ""},
        {"target climbing above the package", with([&](Entries& e) {
             entry(e, "_rels/.rels").data = relationship("../word/document.xml");
         }), RELATIONSHIP},
        {"target with a scheme", with([&](Entries& e) {
             entry(e, "_rels/.rels").data = relationship("file:///word/document.xml");
         }), RELATIONSHIP},
        {"target to a part the package lacks", with([&](Entries& e) {
             entry(e, "_rels/.rels").data = relationship("word/document2.xml");
         }), INVALID},
        {"external target", with([&](Entries& e) {
             entry(e, "_rels/.rels").data = relationship("word/document.xml", " TargetMode=\"External\"");
         }), RELATIONSHIP},
        {"internal mode named", with([&](Entries& e) {
             entry(e, "_rels/.rels").data = relationship("word/document.xml", " TargetMode=\"Internal\"");
         }), ""},
        {"other relationship type", with([&](Entries& e) {
             entry(e, "_rels/.rels").data = rels_with(
                 "<Relationship Id=\"r\" Type=\"http://x/officeDocument2\" Target=\"word/document.xml\"/>");
         }), RELATIONSHIP},
        {"unreadable rels data", with([](Entries& e) { entry(e, "_rels/.rels").declared_crc = 1; }), "archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verdict(c.entries), c.expected);
    }
}

TEST(ValidatePackage, TestsRunInOrder)
{
    // Encrypted and macro-laden and missing parts: the earliest test speaks.
    Entries all_wrong = {{"word/vbaProject.bin", "x", false, 0x0001}, {"a", "x"}, {"a", "y"}};
    EXPECT_EQ(verdict(all_wrong), COMPLEX);
    // Without the second "a" no name repeats, and the encryption flag on the first entry is the
    // next thing to be refused.
    all_wrong.pop_back();
    EXPECT_EQ(verdict(all_wrong), ENCRYPTED);
    // With the flag cleared, the missing required parts are reported although a macro project is
    // still there, so that test comes before the one for macros.
    all_wrong[0].flags = 0;
    EXPECT_EQ(verdict(all_wrong), INVALID);
}

TEST(ValidatePackage, ExpandedSizeLimitAtTheBoundary)
{
    Entries entries = test::minimal_docx("<w:p/>");
    std::uint64_t declared = 0;
    for (const RawEntry& e : entries) declared += e.data.size();
    // What is left up to the limit is divided between two entries. Subtracting the first half,
    // instead of halving twice, keeps an odd byte: a rest of 7 gives 3 and 4.
    const std::uint64_t rest = MAX_EXPANDED - declared;
    entries.push_back({"media/a.bin", "x", true, 0, static_cast<std::uint32_t>(rest / 2)});
    entries.push_back({"media/b.bin", "x", true, 0, static_cast<std::uint32_t>(rest - rest / 2)});
    EXPECT_EQ(verdict(entries), "");
    // One declared byte more than MAX_EXPANDED is enough, so the limit itself is still allowed.
    entries.push_back({"media/c.bin", "x", true, 0, 1u});
    EXPECT_EQ(verdict(entries), EXPANDED);
}

TEST(ValidatePackage, EntryCountLimit)
{
    // The filler names use the current size, media/3 and onwards, so they are distinct, and their
    // empty data adds nothing to the expanded size.
    Entries entries = test::minimal_docx("<w:p/>");
    while (entries.size() < MAX_ENTRIES) entries.push_back({"media/" + std::to_string(entries.size()), ""});
    EXPECT_EQ(verdict(entries), "");
    entries.push_back({"media/one-more", ""});
    EXPECT_EQ(verdict(entries), COMPLEX);
}

TEST(ValidatePackage, RecordsPointingIntoEachOtherAreRefusedBeforeAnyRead)
{
    // Three central records of other names aim at the main part's local
    // entry (the shape of overlapping-entry bombs), or past the archive.
    Entries entries = test::minimal_docx("<w:p/>");
    for (const char* name : {"media/a.bin", "media/b.bin", "media/c.bin"}) entries.push_back({name, "x"});
    const std::string bytes = test::raw_zip(entries);
    const std::size_t main = bytes.find("PK\x03\x04");
    // Takes the first place where the name occurs and goes back to the nearest local header
    // signature before it.
    const auto local_of = [&](const std::string& name) { return bytes.rfind("PK\x03\x04", bytes.find(name)); };
    const std::uint32_t document = static_cast<std::uint32_t>(local_of("word/document.xml"));
    ASSERT_NE(main, std::string::npos);
    const auto aim = [&](std::uint32_t offset) {
        // Patching a copy gives each offset the same intact starting bytes. Four bytes are
        // overwritten in place, so nothing in the archive moves.
        std::string out = bytes;
        for (const char* name : {"media/a.bin", "media/b.bin", "media/c.bin"}) {
            // The central directory follows the local entries, so the last occurrence of the name
            // lies in its central record, and the signature before it is where that record starts.
            const std::size_t central = out.rfind("PK\x01\x02", out.rfind(name));
            // The local header offset sits at byte 42 of a central record, lowest byte first:
            // 0x7FFFFFF0 is written as F0 FF FF 7F.
            for (int i = 0; i < 4; ++i) out[central + 42 + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
        }
        return out;
    };
    test::TempDir dir;
    for (const std::uint32_t offset : {document, 0x7FFFFFF0u}) {
        SCOPED_TRACE(offset);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the reader opens it.
        std::ofstream(dir / "p.docx", std::ios::binary) << aim(offset);
        EXPECT_THROW(validate_package(ZipReader(dir / "p.docx")), ArchiveError);
    }
    // The unpatched bytes are accepted, so the refusals above come from the offsets and not from
    // the way the archive was built.
    std::ofstream(dir / "p.docx", std::ios::binary) << bytes;
    EXPECT_NO_THROW(validate_package(ZipReader(dir / "p.docx")));
}

TEST(IsStory, WholeNameCaseSensitive)
{
    // Headers and footers may have a number of several digits or none at all.
    for (const char* name : {"word/document.xml", "word/footnotes.xml", "word/endnotes.xml", "word/comments.xml",
                             "word/header1.xml", "word/footer12.xml", "word/header.xml", "word/footer.xml"})
        EXPECT_TRUE(is_story(name)) << name;
    // These differ from a story name by a folder, a letter's case, something before or after it,
    // or a header number that is not made of digits.
    for (const char* name : {"word/styles.xml", "word/sub/document.xml", "word/Document.xml", "word/header1a.xml",
                             "word/document.xml.rels", "xword/document.xml", "word/headerx.xml", "document.xml",
                             "word/header1.XML"})
        EXPECT_FALSE(is_story(name)) << name;
}

} // namespace
} // namespace vorlin::docx
