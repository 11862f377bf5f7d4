#include "word/docx.h"
#include "word/face.h"

#include "support/raw_zip.h"
#include "support/temp_dir.h"
#include "support/zip_walk.h"

#include <gtest/gtest.h>

namespace vorlin::docx {
namespace {

using test::RawEntry;

// Serves both as input and as the exact text looked for in the output, so a skipped paragraph that
// was merely written again in another form would be noticed. It has no declaration for the w
// prefix and depends on the part around it.
const std::string FIELD = "<w:p><w:fldSimple w:instr=\"PAGE\"><w:r><w:t>1</w:t></w:r></w:fldSimple></w:p>";

// Also used for notes and for a part that is not a story, where a root of w:hdr makes no
// difference to what those tests check.
std::string header(const std::string& body)
{
    return "<w:hdr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" + body + "</w:hdr>";
}

// A package with story and non-story parts, stored and deflated entries,
// entry times, extra fields, comments and attributes.
std::vector<RawEntry> package()
{
    // The minimal package supplies indexes 0 to 2: content types, root relationships and main
    // part. The entries added below take 3 to 6, and Refusals changes them by these numbers.
    std::vector<RawEntry> entries = test::minimal_docx(
        "<w:p><w:r><w:t>La información</w:t></w:r></w:p>" + FIELD + FIELD);
    entries[0].dos_time = 0x6000; // 12:00:00
    // DOS dates pack years since 1980, month and day into 7, 4 and 5 bits: 0x5A2F holds 45, 1 and
    // 15.
    entries[0].dos_date = 0x5A2F; // 2025-01-15
    // An extra field is an id, a length and its data, both numbers lowest byte first: id 0x1234,
    // then 3, then abc. The explicit 7 keeps the zero byte from ending the string, and the split
    // literal keeps abc from being read as part of the hexadecimal escape.
    entries[0].extra = std::string("\x34\x12\x03\x00" "abc", 7);
    entries[0].comment = "tipos";
    // The Unix mode occupies the upper 16 bits: 0x81A4 is octal 100644.
    entries[0].external_attributes = 0x81A40000; // regular file, 0644
    entries[0].version_made_by = 0x031E;          // made on Unix
    entries.push_back({"word/header1.xml", header("<w:p><w:r><w:t>Cabecera</w:t></w:r></w:p>" + FIELD), true});
    // An explicit length is needed because the data contains zero bytes, at which a plain literal
    // would end.
    entries.push_back({"word/media/image1.png", std::string("\x89PNG\r\n\x1a\n\0\0binario", 18)});
    // The irregular white space would show up in the byte comparison if this part were parsed and
    // written again.
    entries.push_back({"word/styles.xml", "<w:styles xmlns:w=\"x\">  <w:style/>\n</w:styles>", true, 0, {}, {}, 0x1234});
    entries.push_back({"customXml/item1.xml", "<datos>sin tocar</datos>"});
    return entries;
}

class TransformPackage : public testing::Test {
protected:
    std::string message_of(const std::vector<RawEntry>& entries, const CancelPredicate& cancel = {})
    {
        test::write_raw_zip(dir / "in.docx", entries);
        try {
            emphasise(dir / "in.docx", dir / "out.docx", Options(), cancel);
            return "";
        } catch (const ConversionError& error) {
            return error.what();
        }
    }

    // The fixture is built anew for each test, but within one test repeated calls of message_of
    // share this directory and overwrite in.docx.
    test::TempDir dir;
};

TEST_F(TransformPackage, CopiesEveryEntryRecordAndNonStoryBytes)
{
    test::write_raw_zip(dir / "in.docx", package());
    std::vector<int> progress;
    const Converted result = emphasise(dir / "in.docx", dir / "out.docx", Options(), {},
                                                 [&](int v) { progress.push_back(v); });
    EXPECT_EQ(result.words, 3); // La, información, Cabecera
    EXPECT_EQ(result.warnings,
              std::vector<std::string>{"Se conservaron sin convertir 3 párrafos con campos, revisiones o controles."});
    EXPECT_EQ(progress, (std::vector<int>{13, 27, 40, 54, 67, 81, 95}));

    const ZipReader in(dir / "in.docx");
    const ZipReader out(dir / "out.docx");
    ASSERT_EQ(out.entries().size(), in.entries().size());
    for (std::size_t i = 0; i < in.entries().size(); ++i) {
        const ZipEntry& a = in.entries()[i];
        const ZipEntry& b = out.entries()[i];
        SCOPED_TRACE(a.name);
        EXPECT_EQ(b.name, a.name);
        const EntryRecord ra = in.record(a);
        const EntryRecord rb = out.record(b);
        EXPECT_EQ(rb.mtime, ra.mtime);
        EXPECT_EQ(rb.method, ra.method);
        EXPECT_EQ(rb.comment, ra.comment);
        EXPECT_EQ(rb.opsys, ra.opsys);
        EXPECT_EQ(rb.attributes, ra.attributes);
        ASSERT_EQ(rb.extra.size(), ra.extra.size());
        for (std::size_t e = 0; e < ra.extra.size(); ++e) {
            EXPECT_EQ(rb.extra[e].id, ra.extra[e].id);
            EXPECT_EQ(rb.extra[e].data, ra.extra[e].data);
        }
        if (is_story(a.name)) {
            EXPECT_NE(out.read(b).find("<w:b w:val=\"1\"/>"), std::string::npos);
            EXPECT_NE(out.read(b).find(FIELD), std::string::npos); // skipped paragraphs unchanged
        } else {
            EXPECT_EQ(out.read(b), in.read(a));
        }
    }
    EXPECT_EQ(in.record(in.entries()[0]).method, 0);

    // As another tool meets them in the bytes: every record field as the
    // source's, and no ZIP64 field or end record added.
    const test::WalkedArchive raw_in = test::walk_zip(dir / "in.docx");
    const test::WalkedArchive raw_out = test::walk_zip(dir / "out.docx");
    ASSERT_EQ(raw_out.entries.size(), raw_in.entries.size());
    for (std::size_t i = 0; i < raw_in.entries.size(); ++i) {
        const test::WalkedEntry& a = raw_in.entries[i];
        const test::WalkedEntry& b = raw_out.entries[i];
        SCOPED_TRACE(a.name);
        EXPECT_EQ(b.made_by, a.made_by);
        EXPECT_EQ(b.needed, a.needed);
        EXPECT_EQ(b.local_needed, a.local_needed);
        EXPECT_EQ(b.flags, a.flags);
        EXPECT_EQ(b.local_flags, a.local_flags);
        EXPECT_EQ(b.time, a.time);
        EXPECT_EQ(b.date, a.date);
        EXPECT_EQ(b.extra, a.extra);
        EXPECT_EQ(b.local_extra, a.local_extra);
        EXPECT_EQ(b.internal, a.internal);
        EXPECT_EQ(b.external, a.external);
        EXPECT_FALSE(test::has_zip64_field(b.extra) || test::has_zip64_field(b.local_extra));
    }
    EXPECT_FALSE(raw_out.zip64_end);
}

TEST_F(TransformPackage, NoLettersMeansNoWordsAndNoWarning)
{
    test::write_raw_zip(dir / "in.docx", test::minimal_docx("<w:p><w:r><w:t>12 + 30 = 42</w:t></w:r></w:p>"));
    const Converted result = emphasise(dir / "in.docx", dir / "out.docx", Options());
    EXPECT_EQ(result.words, 0);
    EXPECT_TRUE(result.warnings.empty());
}

// A note lives in its own part: a field in the note leaves the note's
// paragraph as it is, not the paragraph that refers to it.
TEST_F(TransformPackage, AFootnoteReferenceDoesNotHoldTheNotesField)
{
    std::vector<RawEntry> entries = test::minimal_docx(
        "<w:p><w:r><w:t>Texto</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p>");
    entries.push_back({"word/footnotes.xml",
                       "<w:footnotes xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                       "<w:footnote w:id=\"1\"><w:p><w:r><w:t>Nota del </w:t></w:r>" + FIELD.substr(5, FIELD.size() - 11) +
                           "</w:p></w:footnote></w:footnotes>",
                       true});
    test::write_raw_zip(dir / "in.docx", entries);
    const Converted result = emphasise(dir / "in.docx", dir / "out.docx", Options());
    EXPECT_EQ(result.words, 1); // Texto
    EXPECT_EQ(result.warnings,
              std::vector<std::string>{"Se conservaron sin convertir 1 párrafos con campos, revisiones o controles."});
    const ZipReader out(dir / "out.docx");
    EXPECT_EQ(out.read(*out.find("word/footnotes.xml")), entries.back().data);
    EXPECT_NE(out.read(*out.find("word/document.xml")).find("<w:b w:val=\"1\"/>"), std::string::npos);
}

TEST_F(TransformPackage, WordLimitIsPerPart)
{
    std::string words;
    for (int i = 0; i < 60'000; ++i) words += "a ";
    auto entries = test::minimal_docx("<w:p><w:r><w:t>" + words + "</w:t></w:r></w:p>");
    entries.push_back({"word/footnotes.xml", header("<w:p><w:r><w:t>" + words + "</w:t></w:r></w:p>"), true});
    test::write_raw_zip(dir / "in.docx", entries);
    EXPECT_EQ(emphasise(dir / "in.docx", dir / "out.docx", Options()).words, 120'000);
}

TEST_F(TransformPackage, StoriesAreFoundThroughRelationships)
{
    // Saved by Word for the web: the main part under another name, its
    // header and notes elsewhere in the package, reached by relationships.
    const std::string rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    auto entries = test::minimal_docx("<w:p><w:r><w:t>principal</w:t></w:r></w:p>");
    entries[1].data = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                      "<Relationship Id=\"r1\" Type=\"" + rels + "officeDocument\" Target=\"/word/document2.xml\"/>"
                      "</Relationships>";
    entries[2].name = "word/document2.xml";
    entries.push_back({"word/_rels/document2.xml.rels",
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"h\" Type=\"" + rels + "header\" Target=\"partes/cabecera.xml\"/>"
                       "<Relationship Id=\"n\" Type=\"" + rels + "footnotes\" Target=\"../notas/n.xml\"/>"
                       "<Relationship Id=\"s\" Type=\"" + rels + "styles\" Target=\"partes/otra.xml\"/>"
                       "<Relationship Id=\"x\" Type=\"" + rels + "footer\" Target=\"falta.xml\"/>"
                       "</Relationships>"});
    entries.push_back({"word/partes/cabecera.xml", header("<w:p><w:r><w:t>cabecera</w:t></w:r></w:p>")});
    entries.push_back({"notas/n.xml", header("<w:p><w:r><w:t>nota</w:t></w:r></w:p>")});
    entries.push_back({"word/partes/otra.xml", header("<w:p><w:r><w:t>estilos</w:t></w:r></w:p>")});
    test::write_raw_zip(dir / "in.docx", entries);
    EXPECT_EQ(emphasise(dir / "in.docx", dir / "out.docx", Options()).words, 3);
    const ZipReader out(dir / "out.docx");
    EXPECT_NE(out.read(*out.find("word/document2.xml")).find(">prin</w:t>"), std::string::npos);
    EXPECT_NE(out.read(*out.find("word/partes/cabecera.xml")).find(">cabe</w:t>"), std::string::npos);
    EXPECT_NE(out.read(*out.find("notas/n.xml")).find(">no</w:t>"), std::string::npos);
    EXPECT_EQ(out.read(*out.find("word/partes/otra.xml")), entries[6].data);
}

TEST_F(TransformPackage, ResultTotalIsCheckedAsItGrows)
{
    // The source stays under 128 MB unpacked (a large image beside a main
    // part of 20,000 words); emphasis would take the result past it.
    std::string words;
    for (int i = 0; i < 20'000; ++i) words += "palabra ";
    auto entries = test::minimal_docx("<w:p><w:r><w:rPr><w:i/></w:rPr><w:t>" + words + "</w:t></w:r></w:p>");
    std::uint64_t declared = 0;
    for (const RawEntry& e : entries) declared += e.data.size();
    // Leaves 1,000 bytes below the limit, far less than the markup that 20,000 split words need.
    // The zeros deflate well, so the archive on disk stays small.
    entries.push_back({"word/media/image1.png", std::string(MAX_EXPANDED - declared - 1000, '\0'), true});
    EXPECT_EQ(message_of(entries), "El documento es demasiado extenso para añadir el énfasis en Word (el resultado "
                                   "superaría 128 MB descomprimido).");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.docx"));
    // Refused from what the directory declares of the entries still to
    // come, before any of them is inflated: the image's damage is never met.
    entries.back().declared_crc = 1;
    // Had the image been read, its wrong checksum would have given the message about a damaged
    // file, as in Refusals.
    EXPECT_EQ(message_of(entries), "El documento es demasiado extenso para añadir el énfasis en Word (el resultado "
                                   "superaría 128 MB descomprimido).");
}

TEST_F(TransformPackage, Refusals)
{
    // Malformed XML, a wrong checksum and a size that does not match its declaration all reach the
    // user as this one text.
    const std::string damaged = "El DOCX está dañado, cifrado o no es compatible.";
    // Generic over the change, and starting from a new package() each time, so the damage of one
    // case does not carry over to another.
    const auto with = [](auto change) {
        auto entries = package();
        change(entries);
        return entries;
    };
    struct Case {
        const char* name;
        std::vector<RawEntry> entries;
        std::string message;
    };
    const Case cases[] = {
        {"strict main part", with([](auto& e) {
             e[2].data = "<w:document xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\"/>";
         }), "Este tipo de DOCX no es compatible."},
        {"main part of another kind", with([](auto& e) { e[2].data = header(""); }), "Este tipo de DOCX no es compatible."},
        {"malformed header", with([](auto& e) { e[3].data = "<w:hdr"; }), damaged},
        {"entity declared in the main part", with([](auto& e) {
             // Whatever precedes the root element is dropped and the DOCTYPE takes its place, so
             // the root itself stays intact and the DTD is the reason for refusal.
             e[2].data = "<!DOCTYPE d [<!ENTITY x \"boom\">]>" + e[2].data.substr(e[2].data.find("<w:document"));
         }), "No se admiten documentos XML con DTD."},
        {"checksum mismatch in an image", with([](auto& e) { e[4].declared_crc = 99; }), damaged},
        {"bomb in an image", with([](auto& e) {
             // 1,048,576 bytes declared as 16. The declared total stays tiny, so the size limit
             // cannot catch it and the mismatch has to be noticed while unpacking.
             e[4] = {"word/media/image1.png", std::string(1 << 20, 'x'), true, 0, 16u};
         }), damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message_of(c.entries), c.message);
        // The cases share one directory, so a file left behind by an earlier case would show up
        // here as well.
        EXPECT_FALSE(std::filesystem::exists(dir / "out.docx"));
    }
}

TEST_F(TransformPackage, CancellationBeforeAnEntry)
{
    int calls = 0;
    // The first three questions are answered no and the fourth yes, so work has begun by the time
    // it stops. Reaching message_of at all means the cancellation arrives as a ConversionError.
    EXPECT_EQ(message_of(package(), [&] { return ++calls > 3; }), CANCELLED_MESSAGE);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.docx"));
}

} // namespace
} // namespace vorlin::docx
