// Many documents converted to every output at once, by one vorlin-convert
// with eight jobs, over and over: every result is whole and reads as its
// source, and nothing is said on standard error but the summary. Under the
// address sanitizer this is where state shared between jobs shows.

#include "support/epub_fixture.h"
#include "support/pdf_fixture.h"
#include "support/raw_zip.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

namespace vorlin {
namespace {

namespace fs = std::filesystem;

constexpr int DOCUMENTS = 40, ROUNDS = 20;

// The word only document `i` holds.
std::string key_word(int i) { return "clave" + std::to_string(i); }

std::string prose(int i)
{
    std::string text;
    for (int line = 0; line < 12; ++line)
        text += "Una línea de lectura con palabras comunes y la " + key_word(i) + " en medio del párrafo. ";
    return text;
}

// Forty documents of five kinds, named doc0 … doc39.
void write_sources(const test::TempDir& dir)
{
    fs::create_directories(dir / "fuentes");
    for (int i = 0; i < DOCUMENTS; ++i) {
        const std::string stem = "fuentes/doc" + std::to_string(i);
        switch (i % 5) {
        case 0:
            dir.write(stem + ".txt", prose(i));
            break;
        case 1:
            dir.write(stem + ".md", "# Título\n\n" + prose(i));
            break;
        case 2:
            test::write_raw_zip(dir / (stem + ".docx"),
                                test::minimal_docx("<w:p><w:r><w:t>" + prose(i) + "</w:t></w:r></w:p>"));
            break;
        case 3: {
            test::BookSpec book;
            book.documents = {{"cap1.xhtml", test::xhtml("<p>" + prose(i) + "</p>")}};
            test::write_raw_zip(dir / (stem + ".epub"), test::book(book));
            break;
        }
        default:
            dir.write(stem + ".pdf", test::page_pdf("BT /F1 10 Tf 10 50 Td (Texto con la " + key_word(i) + ") Tj ET",
                                                    400, 100));
        }
    }
}

std::string source_suffix(int i)
{
    static const char* const SUFFIXES[] = {".txt", ".md", ".docx", ".epub", ".pdf"};
    return SUFFIXES[i % 5];
}

// The result's suffix for document `i` in `format`.
std::string result_suffix(int i, const std::string& format)
{
    if (format != "original") return "." + format;
    const std::string source = source_suffix(i);
    return source == ".txt" || source == ".md" ? ".docx" : source;
}

// The text of a result as a user's tools read it.
std::string text_of(const fs::path& result)
{
    const std::string suffix = result.extension().string();
    if (suffix == ".pdf") return test::run_tool("pdftotext {} -", result);
    if (suffix == ".txt") return test::read_file(result);
    if (suffix == ".html") return std::regex_replace(test::read_file(result), std::regex("<[^>]*>"), "");
    // A package (Word or book): its text parts as an unzip program gives
    // them (checked against their CRCs), tags taken out.
    return std::regex_replace(test::run_tool("unzip -p {} '*.xml' '*.xhtml'", result), std::regex("<[^>]*>"), "");
}

class ParallelOutputs : public testing::TestWithParam<const char*> {};

TEST_P(ParallelOutputs, EightJobsMakeEveryResultWhole)
{
    const std::string format = GetParam();
    test::TempDir dir;
    write_sources(dir);
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path out = dir / "salida";
        const std::string command = std::string("'") + VORLIN_CONVERT_EXE + "' -r '" + (dir / "fuentes").string() +
                                    "' -d '" + out.string() + "' -f " + format +
                                    " --modo-pdf=lectura --trabajos=8 >/dev/null 2>'" + (dir / "errores").string() +
                                    "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << test::read_file(dir / "errores").substr(0, 2000);
        std::istringstream said(test::read_file(dir / "errores"));
        std::string line;
        int lines = 0;
        while (std::getline(said, line)) {
            ++lines;
            EXPECT_TRUE(line.starts_with("Resumen: 40 convertidos, ")) << line.substr(0, 400);
        }
        EXPECT_EQ(lines, 1);
        for (int i = 0; i < DOCUMENTS; ++i) {
            const fs::path result = out / ("doc" + std::to_string(i) + "_vorlin" + result_suffix(i, format));
            ASSERT_TRUE(fs::is_regular_file(result)) << result;
            EXPECT_NE(text_of(result).find(key_word(i)), std::string::npos) << result;
        }
        fs::remove_all(out);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, ParallelOutputs, testing::Values("docx", "pdf", "html", "txt", "original"),
                         [](const auto& format) { return std::string(format.param); });

} // namespace
} // namespace vorlin
