// Real documents from other projects, read from the shared corpus beside the
// checkout. Every test skips when the corpus is absent.

#include "converters/docx.h"
#include "core/service.h"
#include "core/utf8.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>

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
        const std::u32string text = docx::read_preview(source, docx::MAX_INPUT_BYTES);
        const Result word = convert(source, out / "r.docx");
        const Result plain = convert(source, out / "r.txt");
        EXPECT_EQ(word.words, plain.words);
        EXPECT_EQ(test::read_file(plain.target), encode_utf8(text));

        // Rebuild the expected runs line by line and compare with the package.
        const ZipReader archive(word.target);
        const XmlTree tree = parse_xml(archive.read(*archive.find("word/document.xml")));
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
                const bool bold = runs[r]->children && is_w(runs[r]->children, "rPr");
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
        {"docxtemplater-office365-document2.docx", invalid},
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
        {"poi-stress025-no-main-part.docx", invalid},
        {"poi-test.dotx", content_type},
        {"poi-truncated62886.docx", damaged},
    };
    for (const fs::path& source : files_in(corpus / "docx" / "hostile")) {
        SCOPED_TRACE(source.filename());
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

TEST(CorpusWord, EveryOrdinaryPackagePreviews)
{
    REQUIRE_CORPUS(corpus);
    for (const fs::path& source : files_in(corpus / "docx")) {
        SCOPED_TRACE(source.filename());
        std::u32string text;
        EXPECT_NO_THROW(text = docx::read_preview(source));
        EXPECT_LE(text.size(), docx::PREVIEW_LIMIT);
    }
}

} // namespace
} // namespace vorlin
