#include "odt/face.h"

#include "odt/package.h"
#include "support/raw_zip.h"
#include "support/temp_dir.h"
#include "support/zip_walk.h"

#include "archive/zip.h"

#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

namespace vorlin::odt {
namespace {

// Ends without a space, so whatever is appended must either close the tag or start with its own
// space, as the flat document does before office:mimetype.
constexpr const char* NAMESPACES =
    R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
    R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
    R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
    R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.3")";

// `text` lands inside office:text and `header` directly inside the master page, so callers pass
// whole text:p elements for the first and a complete style:header or style:footer for the second.
std::vector<test::RawEntry> package(const std::string& text, const std::string& header = "")
{
    const std::string content = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content ") +
                                NAMESPACES + "><office:automatic-styles/><office:body><office:text>" + text +
                                "</office:text></office:body></office:document-content>";
    const std::string styles = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-styles ") +
                               NAMESPACES + "><office:master-styles><style:master-page style:name=\"Standard\">" +
                               header + "</style:master-page></office:master-styles></office:document-styles>";
    // The mimetype has to stay first here: the tests that misplace it take it with front() and
    // erase it from the beginning.
    std::vector<test::RawEntry> entries = {
        {"mimetype", std::string(TEXT_TYPE)},
        {"META-INF/manifest.xml",
         "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\"/>", true},
        {"content.xml", content, true},
        {"styles.xml", styles, true},
        {"Pictures/foto.png", std::string(300, '\x89'), false},
        {"meta.xml", "<office:document-meta xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"/>", true},
    };
    // Every entry gets a time and date that are not zero, and only meta.xml gets a comment, so a
    // conversion that dropped or mixed up these fields would show in the record comparison.
    for (auto& entry : entries) {
        entry.dos_time = 0x6000;
        entry.dos_date = 0x5821;
        entry.comment = entry.name == "meta.xml" ? "nota" : "";
    }
    return entries;
}

TEST(OdtTransform, EveryEntryKeepsItsRecordAndTheTextIsEmphasised)
{
    test::TempDir dir;
    test::write_raw_zip(dir / "a.odt", package("<text:p>Hola <text:date>hoy</text:date></text:p><text:p>mundo</text:p>",
                                               "<style:header><text:p>Cabecera</text:p></style:header>"));
    const Converted converted = emphasise(dir / "a.odt", dir / "b.odt", Options());
    EXPECT_EQ(converted.words, 2); // "mundo" and the header
    EXPECT_EQ(converted.warnings,
              std::vector<std::string>{"Se conservó sin convertir 1 párrafo con campos, revisiones o controles."});

    const test::WalkedArchive source = test::walk_zip(dir / "a.odt");
    const test::WalkedArchive result = test::walk_zip(dir / "b.odt");
    ASSERT_EQ(result.entries.size(), source.entries.size());
    for (std::size_t i = 0; i < source.entries.size(); ++i) {
        SCOPED_TRACE(source.entries[i].name);
        EXPECT_EQ(result.entries[i].name, source.entries[i].name);
        test::expect_same_record(result.entries[i], source.entries[i]);
        const bool changed = source.entries[i].name == "content.xml" || source.entries[i].name == "styles.xml";
        if (changed) {
            EXPECT_NE(result.entries[i].crc, source.entries[i].crc);
        } else {
            EXPECT_EQ(result.entries[i].crc, source.entries[i].crc);
        }
    }
    // Ours is again a document we admit, and convert again without harm.
    EXPECT_NO_THROW(admit_package(dir / "b.odt"));
}

TEST(OdtTransform, AMimetypeOutOfPlaceIsWrittenFirstAndStored)
{
    test::TempDir dir;
    std::vector<test::RawEntry> entries = package("<text:p>Hola</text:p>");
    test::RawEntry mimetype = entries.front();
    mimetype.deflate = true;
    entries.erase(entries.begin());
    entries.insert(entries.begin() + 2, mimetype);
    test::write_raw_zip(dir / "a.odt", entries);
    emphasise(dir / "a.odt", dir / "b.odt", Options());
    const test::WalkedArchive result = test::walk_zip(dir / "b.odt");
    ASSERT_EQ(result.entries.size(), entries.size());
    EXPECT_EQ(result.entries.front().name, "mimetype");
    EXPECT_EQ(result.entries.front().method, 0);
    EXPECT_TRUE(result.entries.front().extra.empty());
    EXPECT_EQ(std::count_if(result.entries.begin(), result.entries.end(),
                            [](const test::WalkedEntry& e) { return e.name == "mimetype"; }),
              1);
}

TEST(OdtTransform, RefusalsLeaveNothing)
{
    test::TempDir dir;
    std::vector<test::RawEntry> entries = package("<text:p>Hola</text:p>");
    entries.push_back({"Scripts/python/a.py", "import os"});
    test::write_raw_zip(dir / "a.odt", entries);
    EXPECT_THROW(emphasise(dir / "a.odt", dir / "b.odt", Options()), ConversionError);
    EXPECT_FALSE(std::filesystem::exists(dir / "b.odt"));
}

// Opened as binary so that no line ending is translated before the comparison. A file that cannot
// be opened gives an empty string, not an error.
std::string bytes_of(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every entry of `a` and `b`, names, records and data, in order.
void expect_same_entries(const std::filesystem::path& a, const std::filesystem::path& b)
{
    const test::WalkedArchive left = test::walk_zip(a), right = test::walk_zip(b);
    // Inside a helper this leaves only the helper; the calling test goes on to its next statement.
    ASSERT_EQ(left.entries.size(), right.entries.size());
    // The walk supplies the records and the reader the data. Index i is used for both, so they
    // must list the entries in the same order.
    const ZipReader left_zip(a), right_zip(b);
    for (std::size_t i = 0; i < left.entries.size(); ++i) {
        SCOPED_TRACE(left.entries[i].name);
        EXPECT_EQ(right.entries[i].name, left.entries[i].name);
        test::expect_same_record(right.entries[i], left.entries[i]);
        EXPECT_EQ(right_zip.read(right_zip.entries()[i]), left_zip.read(left_zip.entries()[i]));
    }
}

// Undo gives back the source's entries, each with its record and bytes and
// the mimetype in its own place; converting one of ours again gives what
// converting the source gives.
TEST(OdtTransform, UndoGivesBackTheSourceAndAgainConvertsFromIt)
{
    const auto out_of_place = [] {
        std::vector<test::RawEntry> entries = package("<text:p>Hola mundo</text:p>");
        test::RawEntry mimetype = entries.front();
        mimetype.deflate = true;
        entries.erase(entries.begin());
        entries.insert(entries.begin() + 3, mimetype);
        return entries;
    };
    struct Case {
        const char* what;
        std::vector<test::RawEntry> entries;
    };
    const Case cases[] = {
        {"text and a header", package("<text:p>Hola mundo</text:p>", "<style:header><text:p>Cabecera</text:p></style:header>")},
        {"a header only", package("<text:p>1</text:p>", "<style:footer><text:p>Pie</text:p></style:footer>")},
        {"every paragraph left alone", package("<text:p>Hoy <text:date>lunes</text:date></text:p>")},
        {"a mimetype compressed and out of place", out_of_place()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        test::write_raw_zip(dir / "a.odt", c.entries);
        const Converted first = emphasise(dir / "a.odt", dir / "b.odt", Options());
        restore(dir / "b.odt", dir / "c.odt");
        expect_same_entries(dir / "a.odt", dir / "c.odt");
        const Converted again = emphasise(dir / "b.odt", dir / "d.odt", Options());
        EXPECT_EQ(again.words, first.words);
        expect_same_entries(dir / "b.odt", dir / "d.odt");
    }
}

std::string flat_document()
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document ") + NAMESPACES +
           " office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:body><office:text>"
           "<text:p>Hola mundo</text:p></office:text></office:body></office:document>\n";
}

TEST(OdtTransform, FlatFilesComeBackByteForByte)
{
    test::TempDir dir;
    const std::string flat = flat_document();
    std::ofstream(dir / "a.fodt", std::ios::binary) << flat;
    EXPECT_EQ(emphasise(dir / "a.fodt", dir / "b.fodt", Options()).words, 2);
    restore(dir / "b.fodt", dir / "c.fodt");
    EXPECT_EQ(bytes_of(dir / "c.fodt"), flat);
    emphasise(dir / "b.fodt", dir / "d.fodt", Options());
    EXPECT_EQ(bytes_of(dir / "d.fodt"), bytes_of(dir / "b.fodt"));
}

// The suffix, in any case, alone tells a flat file from a package: the
// same bytes named .odt are no package.
TEST(OdtTransform, TheSuffixTellsAFlatFileFromAPackage)
{
    test::TempDir dir;
    const std::string flat = flat_document();
    std::ofstream(dir / "A.FODT", std::ios::binary) << flat;
    std::ofstream(dir / "flat.odt", std::ios::binary) << flat;
    test::write_raw_zip(dir / "p.odt", package("<text:p>Hola mundo</text:p>"));

    const Admitted admitted = admit(dir / "A.FODT");
    ASSERT_TRUE(std::holds_alternative<std::string>(admitted));
    EXPECT_EQ(std::get<std::string>(admitted), flat);
    EXPECT_TRUE(std::holds_alternative<Package>(admit(dir / "p.odt")));
    EXPECT_EQ(text(dir / "A.FODT").text, U"Hola mundo");
    EXPECT_EQ(preview(dir / "p.odt"), U"Hola mundo");

    EXPECT_EQ(emphasise(dir / "A.FODT", dir / "b.fodt", Options()).words, 2);
    EXPECT_TRUE(bytes_of(dir / "b.fodt").starts_with("<?xml"));
    restore(dir / "b.fodt", dir / "C.FODT");
    EXPECT_EQ(bytes_of(dir / "C.FODT"), flat);

    EXPECT_THROW(admit(dir / "flat.odt"), ConversionError);
    EXPECT_THROW(emphasise(dir / "flat.odt", dir / "b.odt", Options()), ConversionError);
    EXPECT_FALSE(std::filesystem::exists(dir / "b.odt"));
}

TEST(OdtTransform, UndoOfADocumentNotOursSaysSo)
{
    test::TempDir dir;
    test::write_raw_zip(dir / "a.odt", package("<text:p>Hola</text:p>"));
    try {
        restore(dir / "a.odt", dir / "b.odt");
        ADD_FAILURE() << "not refused";
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), "Este documento no lleva énfasis de Vorlin Reader que quitar.");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "b.odt"));
}

// A document of ours changed by hand after conversion is given back as its
// source or refused with the damage sentence, nothing written: a package
// and a flat file alike.
TEST(OdtTransform, UndoOfADocumentChangedByHandIsExactOrRefused)
{
    const std::string span = "<text:span text:style-name=\"vorlin_negrita\">";
    // `change` applied to `part` of the package of ours at `path`.
    const auto changed = [](const std::filesystem::path& path, const std::string& part,
                            const std::function<void(std::string&)>& change) {
        const ZipReader zip(path);
        std::vector<test::RawEntry> entries;
        for (const ZipEntry& entry : zip.entries()) {
            entries.push_back({entry.name, zip.read(entry), entry.name != "mimetype"});
            if (entry.name == part) change(entries.back().data);
        }
        return entries;
    };
    const auto record_of = [](const std::string& xml) {
        const std::size_t begin = xml.find("<!-- Vorlin Reader:");
        return xml.substr(begin, xml.find(" -->", begin) + 4 - begin);
    };
    const auto replace = [](std::string& xml, const std::string& from, const std::string& to) {
        xml.replace(xml.find(from), from.size(), to);
    };
    struct Case {
        const char* what;
        std::string part;
        std::function<void(std::string&)> change;
        bool flat = true; // a change a flat file can have too
    };
    const Case cases[] = {
        {"its record written twice", "content.xml",
         [&](std::string& xml) { replace(xml, "</office:text>", record_of(xml) + "</office:text>"); }},
        {"a span of ours in another", "content.xml",
         [&](std::string& xml) {
             replace(xml, span, span + span);
             replace(xml, "</text:span>", "</text:span></text:span>");
         }},
        {"styles.xml said to hold nothing of ours", "content.xml",
         [&](std::string& xml) { replace(xml, "styles=\"made\"", "styles=\"none\""); }, false},
    };
    const auto refused = [](const std::filesystem::path& source, const std::filesystem::path& target) {
        std::filesystem::remove(target);
        try {
            restore(source, target);
            ADD_FAILURE() << "not refused";
        } catch (const ConversionError& error) {
            EXPECT_STREQ(error.what(), DAMAGED);
        }
        EXPECT_FALSE(std::filesystem::exists(target));
    };
    test::TempDir dir;
    test::write_raw_zip(dir / "a.odt", package("<text:p>Hola mundo</text:p>",
                                               "<style:header><text:p>Cabecera</text:p></style:header>"));
    emphasise(dir / "a.odt", dir / "b.odt", Options());
    std::ofstream(dir / "a.fodt", std::ios::binary) << flat_document();
    emphasise(dir / "a.fodt", dir / "b.fodt", Options());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::write_raw_zip(dir / "c.odt", changed(dir / "b.odt", c.part, c.change));
        refused(dir / "c.odt", dir / "d.odt");
        if (!c.flat) continue;
        std::string flat = bytes_of(dir / "b.fodt");
        c.change(flat);
        std::ofstream(dir / "c.fodt", std::ios::binary) << flat;
        refused(dir / "c.fodt", dir / "d.fodt");
    }
}

TEST(OdtTransform, OurStyleTakesANameNeitherPartDeclaresHoweverItIsWritten)
{
    struct Case {
        std::string text, header, name;
    };
    const Case cases[] = {
        {"<text:p>Hola</text:p>", "", "vorlin_negrita"},
        // Our first name in bytes, but no declaration of it.
        {"<text:p>vorlin_negrita</text:p>", "", "vorlin_negrita"},
        {"<text:p style:name=\"vorlin_negrita\">Hola</text:p>", "", "vorlin_negrita_2"},
        // Spelt with character references, in either part.
        {"<text:p style:name=\"vorlin&#95;negrita\">Hola</text:p>", "", "vorlin_negrita_2"},
        {"<text:p>Hola</text:p>", "<style:header style:name=\"&#x76;orlin_negrita\"/>", "vorlin_negrita_2"},
        {"<text:p style:name=\"vorlin_negrita\">Hola</text:p>", "<style:header style:name=\"vorlin_negrita_2\"/>",
         "vorlin_negrita_3"},
        // Named by a span but declared nowhere: undo would take the
        // author's span for one of ours.
        {"<text:p>Hola <text:span text:style-name=\"vorlin_negrita\">mundo</text:span></text:p>", "",
         "vorlin_negrita_2"},
        {"<text:p text:style-name=\"vorlin&#95;negrita_2\">Hola</text:p>",
         "<style:header><text:p>A <text:span text:style-name=\"vorlin_negrita\">b</text:span></text:p></style:header>",
         "vorlin_negrita_3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + c.header);
        test::TempDir dir;
        test::write_raw_zip(dir / "a.odt", package(c.text, c.header));
        emphasise(dir / "a.odt", dir / "b.odt", Options());
        const ZipReader result(dir / "b.odt");
        const std::string content = result.read(*result.find("content.xml"));
        EXPECT_NE(content.find("<style:style style:name=\"" + c.name + "\" style:family=\"text\">"), std::string::npos)
            << content;
        EXPECT_NE(content.find("<text:span text:style-name=\"" + c.name + "\">"), std::string::npos) << content;
        restore(dir / "b.odt", dir / "c.odt");
        expect_same_entries(dir / "a.odt", dir / "c.odt");
    }
}

} // namespace
} // namespace vorlin::odt
