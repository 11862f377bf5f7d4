// Real documents from other projects, read from the shared corpus beside the
// checkout. Every test skips when the corpus is absent.

#include "word/docx.h"
#include "service/service.h"
#include "core/utf8.h"
#include "support/raw_zip.h"
#include "support/temp_dir.h"
#include "support/word_runs.h"
#include "support/zip_walk.h"

#include <gtest/gtest.h>

#include <libxml/tree.h>

#include <map>
#include <set>

namespace vorlin {
namespace {

std::vector<fs::path> files_in(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

#define REQUIRE_CORPUS(dir)                \
    const fs::path dir = test::corpus_dir(); \
    if (dir.empty()) GTEST_SKIP() << "shared corpus not present"

// What each text turns into: the prepared Word file holds one paragraph per
// line whose bold runs are exactly the emphasised prefixes, and the .txt
// result gives back the normalised text.
TEST(CorpusText, ConvertsWithExactPrefixesOrRefusesLatin1)
{
    REQUIRE_CORPUS(corpus);
    for (const fs::path& source : files_in(corpus / "text")) {
        SCOPED_TRACE(source.filename());
        test::TempDir out;
        if (source.filename().string().find("latin1") != std::string::npos) {
            try {
                convert(source, out / "r.docx");
                ADD_FAILURE() << "converted";
            } catch (const ConversionError& error) {
                EXPECT_STREQ(error.what(), "Guarda el documento de texto con codificación UTF-8.");
            }
            continue;
        }
        const std::u32string text = docx::read_preview(source, MAX_INPUT_BYTES);
        const Result word = convert(source, out / "r.docx");
        const Result plain = convert(source, out / "r.txt");
        EXPECT_EQ(word.words, plain.words);
        EXPECT_EQ(test::read_file(plain.target), encode_utf8(text));

        // Rebuild the expected runs line by line and compare with the package.
        const ZipReader archive(word.target);
        const XmlTree tree = docx::read_document(archive);
        const auto paragraphs = docx::all_paragraphs(tree.root);
        std::size_t line_start = 0;
        std::int64_t words = 0;
        for (std::size_t i = 0; i < paragraphs.size(); ++i) {
            const std::size_t line_end = std::min(text.find(U'\n', line_start), text.size());
            const std::u32string_view line = std::u32string_view(text).substr(line_start, line_end - line_start);
            const auto runs = docx::paragraph_runs(paragraphs[i]);
            std::size_t r = 0;
            for (const Segment& segment : segments(line, DEFAULT_OPTIONS)) {
                ASSERT_LT(r, runs.size());
                const bool bold = test::is_bold(runs[r]);
                EXPECT_EQ(bold, segment.bold);
                words += segment.bold;
                ++r;
            }
            EXPECT_EQ(r, runs.size());
            EXPECT_EQ(docx::paragraph_text(paragraphs[i]), line);
            line_start = line_end + 1;
        }
        EXPECT_EQ(words, word.words);
        EXPECT_EQ(line_start, text.size() + 1); // every line has its paragraph
    }
}

// The oracle's own copy of the rule for a paragraph's text, written from the
// rule's words and not from the transformation's code (nor through its
// helpers), so that a fault there cannot hide here. The paragraph's runs are
// the w:r elements below it, in document order, that no nested w:p holds; of
// each run's children (its white space aside), in order, a w:rPr gives nothing, a w:t gives
// its text and anything else one space. Also notes the run of each code point.
void paragraph_runs_by_rule(const xmlNode* node, std::vector<const xmlNode*>& runs)
{
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (!is_element(child) || is_w(child, "p")) continue;
        if (is_w(child, "r")) runs.push_back(child);
        paragraph_runs_by_rule(child, runs);
    }
}

std::u32string assembled(const xmlNode* p, std::vector<const xmlNode*>* owners = nullptr)
{
    std::vector<const xmlNode*> runs;
    paragraph_runs_by_rule(p, runs);
    std::u32string text;
    for (const xmlNode* run : runs) {
        for (const xmlNode* child = run->children; child; child = child->next) {
            if (child->type == XML_TEXT_NODE || is_w(child, "rPr")) continue;
            const std::u32string piece = is_w(child, "t") ? *decode_utf8(text_content(child)) : U" ";
            text += piece;
            if (owners) owners->insert(owners->end(), piece.size(), run);
        }
    }
    return text;
}

std::string dump(const xmlNode* node)
{
    std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), xmlBufferFree);
    xmlNodeDump(buffer.get(), node->doc, const_cast<xmlNode*>(node), 0, 0);
    return reinterpret_cast<const char*>(xmlBufferContent(buffer.get()));
}

void remove_paragraphs_below(xmlNode* node)
{
    for (xmlNode* child = node->children; child;) {
        xmlNode* next = child->next;
        if (is_w(child, "p")) {
            xmlUnlinkNode(child);
            xmlFreeNode(child);
        } else {
            remove_paragraphs_below(child);
        }
        child = next;
    }
}

// The paragraph's own markup: nested paragraphs (of text boxes) are
// transformed on their own and left out here.
std::string own_markup(const xmlNode* p)
{
    DetachedNode copy(xmlDocCopyNode(const_cast<xmlNode*>(p), p->doc, 1));
    remove_paragraphs_below(copy.get());
    return dump(copy.get());
}

// Compares one story part before and after: same paragraphs and texts, and
// every paragraph the transformation rewrote changed only by bold added on
// the emphasised prefixes. Which paragraphs must be left as they are (fields,
// revisions, content controls and what they hold) is not decided here: the
// separate checker (tests/oracle/check_docx.py, run over the same files as
// OracleWordCorpus) judges it from the rule's own words, byte for byte.
void compare_story(const std::string& before_xml, const std::string& after_xml)
{
    const XmlTree before = parse_xml(before_xml);
    const XmlTree after = parse_xml(after_xml, MAX_GROWN);
    const auto old_paragraphs = docx::all_paragraphs(before.root);
    const auto new_paragraphs = docx::all_paragraphs(after.root);
    ASSERT_EQ(old_paragraphs.size(), new_paragraphs.size());
    for (std::size_t i = 0; i < old_paragraphs.size(); ++i) {
        const xmlNode* old_p = old_paragraphs[i];
        const xmlNode* new_p = new_paragraphs[i];
        ASSERT_EQ(docx::paragraph_text(new_p), docx::paragraph_text(old_p)) << "paragraph " << i;
        if (own_markup(new_p) == own_markup(old_p)) continue; // left as it was, or nothing to emphasise

        std::vector<const xmlNode*> old_runs;
        std::vector<const xmlNode*> new_runs;
        const std::u32string text = assembled(old_p, &old_runs);
        ASSERT_EQ(assembled(new_p, &new_runs), text) << "paragraph " << i;
        std::vector<bool> mask(text.size());
        for (const Interval& interval : prefixes(text, DEFAULT_OPTIONS))
            std::fill(mask.begin() + interval.start, mask.begin() + interval.end, true);
        for (std::size_t c = 0; c < text.size(); ++c) {
            if (text[c] == U' ' && !mask[c]) continue; // separators may share a run with anything
            if (mask[c])
                ASSERT_TRUE(test::is_bold(new_runs[c])) << "paragraph " << i << " offset " << c << " should be bold";
            else
                ASSERT_EQ(test::is_bold(new_runs[c]), test::is_bold(old_runs[c])) << "paragraph " << i << " offset " << c;
        }
    }
}

TEST(CorpusWord, TransformationChangesOnlyTheEmphasis)
{
    REQUIRE_CORPUS(corpus);
    // Every ordinary document converts, long ones whose parts grow past the
    // 16 MB a source's part may have included.
    for (const fs::path& source : files_in(corpus / "docx")) {
        SCOPED_TRACE(source.filename());
        test::TempDir out;
        const Result word = convert(source, out / "r.docx");
        EXPECT_EQ(convert(source, out / "r.txt").words, word.words);
        EXPECT_EQ(convert(source, out / "r.html").words, word.words);

        const ZipReader in(source);
        const ZipReader result(word.target);
        const auto stories = docx::story_parts(in);
        ASSERT_EQ(result.entries().size(), in.entries().size());
        for (std::size_t i = 0; i < in.entries().size(); ++i) {
            const ZipEntry& a = in.entries()[i];
            const ZipEntry& b = result.entries()[i];
            ASSERT_EQ(b.name, a.name);
            EXPECT_EQ(result.record(b).mtime, in.record(a).mtime) << a.name;
            EXPECT_EQ(result.record(b).method, in.record(a).method) << a.name;
            if (stories.contains(a.name)) {
                SCOPED_TRACE(a.name);
                compare_story(in.read(a), result.read(b));
            } else {
                EXPECT_TRUE(result.read(b) == in.read(a)) << a.name << " changed";
            }
        }
    }
}

// Every document either becomes a reading PDF or is refused with one of the
// messages that apply to it (a script DejaVu Sans lacks, a part past 16 MB,
// text that is not UTF-8).
TEST(CorpusPdf, ReadingPdfOrAKnownRefusal)
{
    REQUIRE_CORPUS(corpus);
    const std::set<std::string> refusals = {
        "El PDF de lectura no dispone de una fuente para algunos caracteres. Exporta a Word para conservar ese "
        "alfabeto o símbolo.",
        "Una parte XML supera el límite de 16 MB.", "Guarda el documento de texto con codificación UTF-8."};
    std::vector<fs::path> sources = files_in(corpus / "docx");
    for (const fs::path& text : files_in(corpus / "text")) sources.push_back(text);
    int converted = 0;
    for (const fs::path& source : sources) {
        SCOPED_TRACE(source.filename());
        test::TempDir out;
        try {
            const Result result = convert(source, out / "r.pdf");
            EXPECT_EQ(test::read_file(result.target).substr(0, 5), "%PDF-");
            ++converted;
        } catch (const ConversionError& error) {
            EXPECT_TRUE(refusals.contains(error.what())) << error.what();
            EXPECT_TRUE(out.listing().empty());
        }
    }
    EXPECT_GT(converted, 40);
}

TEST(CorpusWord, HostilePackagesAreRefusedWithTheirMessage)
{
    REQUIRE_CORPUS(corpus);
    const std::string damaged = "El DOCX está dañado, cifrado o no es compatible.";
    const std::string macros = "No se admiten documentos con macros o firmas digitales.";
    const std::string content_type = "Se requiere un DOCX estándar sin macros (OOXML transicional).";
    const std::string dtd = "No se admiten documentos XML con DTD.";
    const std::string invalid = "El archivo no es un documento DOCX válido.";
    const std::string strict = "Este tipo de DOCX no es compatible.";
    const std::map<std::string, std::string> expected = {
        {"docm-renamed-SimpleMacro.docx", macros},
        {"docxtemplater-input-docm-renamed.docx", content_type},
        {"mammoth-strict-format.docx", strict},
        {"pandoc-7691-strict.docx", strict},
        {"poi-ContentTypeHasEntities.docx", dtd},
        {"poi-ExternalEntityInText.docx", dtd},
        {"poi-PackageRelsHasEntities.docx", dtd},
        {"poi-SimpleMacro.docm", macros},
        {"poi-bug53475-password-is-pass.docx", damaged},
        {"poi-clusterfuzz-5313273089884160.docx", damaged},
        {"poi-duplicate-zip-entries.docx", "Paquete DOCX demasiado complejo o con entradas duplicadas."},
        {"poi-hello-world-signed.docx", macros},
        {"poi-protected_agile.docx", damaged},
        {"poi-stress025-no-main-part.docx", content_type}, // its officeDocument is a theme part
        {"poi-test.dotx", content_type},
        {"poi-truncated62886.docx", damaged},
    };
    for (const fs::path& source : files_in(corpus / "docx" / "hostile")) {
        SCOPED_TRACE(source.filename());
        if (source.filename() == "docxtemplater-office365-document2.docx") continue; // converts (see below)
        const auto wanted = expected.find(source.filename().string());
        ASSERT_NE(wanted, expected.end()) << "new hostile file without an expected outcome";
        // The preview reads any suffix other than .docx as text, so present
        // every package under a .docx name.
        test::TempDir dir;
        const fs::path copy = dir / "paquete.docx";
        fs::copy_file(source, copy);
        try {
            docx::read_preview(copy);
            ADD_FAILURE() << "read";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.what(), wanted->second);
        }
    }
}

// Word for the web saves the main part under another name; the package
// relationship leads to it. A real such file, and an ordinary one whose main
// part (with its relationships) was renamed the same way, convert with the
// same words as the original.
TEST(CorpusWord, MainPartUnderAnotherName)
{
    REQUIRE_CORPUS(corpus);
    test::TempDir out;
    const fs::path web = corpus / "docx" / "hostile" / "docxtemplater-office365-document2.docx";
    const Result online = convert(web, out / "online.docx");
    EXPECT_GT(online.words, 0);
    const ZipReader result(online.target);
    EXPECT_EQ(docx::main_part(result), "word/document2.xml");
    EXPECT_NE(result.read(*result.find("word/document2.xml")).find("<w:b w:val=\"1\"/>"), std::string::npos);
    EXPECT_EQ(convert(web, out / "online.txt").words, online.words);

    int renamed_files = 0;
    for (const fs::path& source : files_in(corpus / "docx")) {
        SCOPED_TRACE(source.filename());
        const ZipReader in(source);
        if (docx::main_part(in) != "word/document.xml" || ++renamed_files > 3) continue;
        std::vector<test::RawEntry> entries;
        for (const ZipEntry& entry : in.entries()) {
            std::string name = entry.name;
            std::string data = in.read(entry);
            const auto rename = [&](const std::string& from, const std::string& to) {
                for (std::size_t at = 0; (at = data.find(from, at)) != std::string::npos; at += to.size())
                    data.replace(at, from.size(), to);
            };
            if (name == "word/document.xml") name = "word/document2.xml";
            if (name == "word/_rels/document.xml.rels") name = "word/_rels/document2.xml.rels";
            if (name == "_rels/.rels" || name == "[Content_Types].xml") rename("document.xml", "document2.xml");
            if (name.ends_with("/")) continue; // folders
            entries.push_back({name, data, true});
        }
        test::write_raw_zip(out / "renombrado.docx", entries);
        const Result original = convert(source, out / "original.docx");
        const Result renamed = convert(out / "renombrado.docx", out / "renombrado_vorlin.docx");
        EXPECT_EQ(renamed.words, original.words);
        EXPECT_EQ(convert(out / "renombrado.docx", out / "renombrado.txt").words, original.words);
        for (const fs::path& made : {out / "renombrado.docx", out / "original.docx", out / "renombrado_vorlin.docx",
                                     out / "renombrado.txt"})
            fs::remove(made);
    }
}

TEST(CorpusWord, EveryOrdinaryPackagePreviews)
{
    REQUIRE_CORPUS(corpus);
    for (const fs::path& source : files_in(corpus / "docx")) {
        SCOPED_TRACE(source.filename());
        std::u32string text;
        EXPECT_NO_THROW(text = docx::read_preview(source));
        EXPECT_LE(text.size(), PREVIEW_LIMIT);
    }
}

} // namespace
} // namespace vorlin

namespace vorlin {
namespace {

// What Word meets in the result's bytes is what it met in the source's:
// every record field as the source's (a rewritten part loses only its data
// descriptor flag, its sizes being known), no ZIP64 field or end record
// added. Read with the tests' own walker, not through the ZIP library.
TEST(CorpusWord, ResultRecordsAreTheSourcesRecords)
{
    REQUIRE_CORPUS(corpus);
    for (const fs::path& source : files_in(corpus / "docx")) {
        SCOPED_TRACE(source.filename());
        test::TempDir out;
        Result word;
        try {
            word = convert(source, out / "r.docx");
        } catch (const ConversionError&) {
            continue; // refusals are the business of the other corpus tests
        }
        const test::WalkedArchive in = test::walk_zip(source);
        const test::WalkedArchive result = test::walk_zip(word.target);
        ASSERT_EQ(result.entries.size(), in.entries.size());
        EXPECT_EQ(result.comment, in.comment);
        EXPECT_EQ(result.zip64_end, in.zip64_end);
        for (std::size_t i = 0; i < in.entries.size(); ++i) {
            const test::WalkedEntry& a = in.entries[i];
            const test::WalkedEntry& b = result.entries[i];
            SCOPED_TRACE(a.name);
            const bool rewritten = docx::is_story(a.name);
            const std::uint16_t descriptor = rewritten ? 0x0008 : 0;
            EXPECT_EQ(b.name, a.name);
            EXPECT_EQ(b.made_by, a.made_by);
            EXPECT_EQ(b.needed, a.needed);
            EXPECT_EQ(b.local_needed, a.local_needed);
            EXPECT_EQ(b.flags, a.flags & ~descriptor);
            EXPECT_EQ(b.local_flags, a.local_flags & ~descriptor);
            EXPECT_EQ(b.method, a.method);
            EXPECT_EQ(b.time, a.time);
            EXPECT_EQ(b.date, a.date);
            EXPECT_EQ(b.extra, a.extra);
            EXPECT_EQ(b.local_extra, a.local_extra);
            EXPECT_EQ(b.comment, a.comment);
            EXPECT_EQ(b.internal, a.internal);
            EXPECT_EQ(b.external, a.external);
            if (!rewritten) {
                EXPECT_EQ(b.crc, a.crc);
                EXPECT_EQ(b.compressed, a.compressed);
                EXPECT_EQ(b.size, a.size);
            }
            if (!test::has_zip64_field(a.extra)) {
                EXPECT_FALSE(test::has_zip64_field(b.extra));
            }
            if (!test::has_zip64_field(a.local_extra)) {
                EXPECT_FALSE(test::has_zip64_field(b.local_extra));
            }
        }
    }
}

} // namespace
} // namespace vorlin

namespace vorlin {
namespace {

// Word keeps each text box twice (drawing and legacy picture); the text
// result holds it once, and the word count is what a reader sees.
TEST(CorpusWord, TextBoxesAppearOnceInText)
{
    REQUIRE_CORPUS(corpus);
    const struct {
        const char* file;
        const char* text;
        std::int64_t words;
    } cases[] = {{"mammoth-text-box.docx", "Datum plane", 2},
                 // Its boxes stand in one paragraph with a box holding a
                 // date field: that paragraph is left whole, boxes and all.
                 {"pandoc-text_in_shape_format.docx", "Valter Kiisk", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        test::TempDir out;
        const Result result = convert(corpus / "docx" / c.file, out / "r.txt");
        const std::string text = test::read_file(result.target);
        const auto first = text.find(c.text);
        ASSERT_NE(first, std::string::npos);
        EXPECT_EQ(text.find(c.text, first + 1), std::string::npos) << text;
        EXPECT_EQ(result.words, c.words);
        EXPECT_EQ(convert(corpus / "docx" / c.file, out / "r.docx").words, c.words);
    }
}

} // namespace
} // namespace vorlin
