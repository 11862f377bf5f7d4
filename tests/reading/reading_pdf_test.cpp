#include "reading/reading_pdf.h"
#include "reading/blocks.h"

#include "service/service.h"
#include "support/pdf_fixture.h"
#include "support/raw_zip.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <latch>
#include <set>
#include <thread>

namespace vorlin::reading {
namespace {

std::string run(const std::string& command, const std::filesystem::path& file) { return test::run_tool(command, file); }

// Pages count from 1 and both ends are included.
std::string pages_text(const std::filesystem::path& pdf, int first, int last)
{
    return run("pdftotext -layout -f " + std::to_string(first) + " -l " + std::to_string(last) + " {} -", pdf);
}

int page_count(const std::filesystem::path& pdf)
{
    // The label has six characters, and stoi skips the blanks after it. A missing label gives 0,
    // which no test here expects.
    const std::string info = run("pdfinfo", pdf);
    const auto at = info.find("Pages:");
    return at == std::string::npos ? 0 : std::stoi(info.substr(at + 6));
}

// The word drawn where the page number stands: right-aligned on the right
// margin (22 mm), below the text frame. Empty when nothing is there.
std::string page_number_at(const std::filesystem::path& pdf, int page)
{
    // Asks for the word boxes of this page alone, in points from the top left.
    const std::string boxes = run("pdftotext -bbox -f " + std::to_string(page) + " -l " + std::to_string(page) +
                                  " {} -", pdf);
    // Finds name="..." and skips the name, the equals sign and the quote; stod then stops at the
    // closing quote. The attribute has to be present.
    const auto value = [](const std::string& word, const char* name) {
        const auto at = word.find(std::string(name) + "=\"");
        return std::stod(word.substr(at + std::strlen(name) + 2));
    };
    // Points per millimetre, so the margin of 22 mm is about 62.4 points.
    constexpr double MM = 72.0 / 25.4;
    for (std::size_t at = boxes.find("<word "); at != std::string::npos; at = boxes.find("<word ", at + 1)) {
        const std::string word = boxes.substr(at, boxes.find("</word>", at) - at);
        // On A4 this means a right edge within 2 points of 532.9 and a top below 779.5. The first
        // word that meets both is returned, without the tag in front of it.
        if (std::abs(value(word, "xMax") - (595.28 - 22 * MM)) < 2 && value(word, "yMin") > 841.89 - 22 * MM)
            return word.substr(word.find('>') + 1);
    }
    return "";
}

class ReadingPdf : public testing::Test {
protected:
    // Replaces the previous input, so only the latest document exists.
    std::filesystem::path docx(const std::string& body)
    {
        const auto path = dir / "in.docx";
        std::filesystem::remove(path);
        test::write_raw_zip(path, test::minimal_docx(body));
        return path;
    }
    std::filesystem::path render(const std::string& body, std::vector<int>* progress = nullptr)
    {
        const auto out = dir / "out.pdf";
        // Without this, a run that wrote nothing could be judged by the previous file.
        std::filesystem::remove(out);
        // The title given here is looked for in the metadata later on.
        render_pdf(docx(body), out, "Prueba", {}, [&](int v) {
            if (progress) progress->push_back(v);
        });
        return out;
    }

    test::TempDir dir;
};

TEST_F(ReadingPdf, EmptyBodyGivesOnePageWithItsNumber)
{
    // Both an empty body and one with only section settings must still give a page.
    for (const std::string& body : {std::string(""), std::string("<w:sectPr/>")}) {
        const auto pdf = render(body);
        EXPECT_EQ(page_count(pdf), 1);
        EXPECT_NE(pages_text(pdf, 1, 1).find("1"), std::string::npos);
    }
}

TEST_F(ReadingPdf, DocumentWithoutBody)
{
    auto entries = test::minimal_docx("");
    // Relies on the document part being the third entry of the minimal file. The replacement has a
    // root element but no body in it.
    entries[2].data = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"/>";
    test::write_raw_zip(dir / "sin-cuerpo.docx", entries);
    render_pdf(dir / "sin-cuerpo.docx", dir / "sin-cuerpo.pdf");
    EXPECT_EQ(page_count(dir / "sin-cuerpo.pdf"), 1);
}

TEST_F(ReadingPdf, TextFontsMetadataAndPageNumbers)
{
    // The word "Párrafo" is split into a bold run and a regular one. The extracted text must still
    // join them without a gap.
    std::string body = "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>Título</w:t></w:r></w:p>";
    for (int i = 0; i < 120; ++i)
        body += "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Pá</w:t></w:r><w:r><w:t>rrafo número " + std::to_string(i) +
                " con texto de lectura.</w:t></w:r><w:r><w:tab/><w:t>fin</w:t></w:r></w:p>";
    std::vector<int> progress;
    const auto pdf = render(body, &progress);
    EXPECT_GE(page_count(pdf), 3);
    const std::string first = pages_text(pdf, 1, 1);
    EXPECT_NE(first.find("Título"), std::string::npos);
    EXPECT_NE(first.find("Párrafo número 0 con texto de lectura."), std::string::npos);
    // Exact equality also fails when a page has no number, since the search then returns an empty
    // string.
    for (int page = 1; page <= page_count(pdf); ++page) EXPECT_EQ(page_number_at(pdf, page), std::to_string(page));
    // The bold prefix of a body word is drawn in the bold face, the rest of
    // the word in the regular one (as an independent reader tells them).
    const std::string faces = run("pdftohtml -xml -i -stdout -f 1 -l 1 {}", pdf);
    EXPECT_NE(faces.find("><b>Pá</b></text>"), std::string::npos) << faces;
    EXPECT_EQ(faces.find("<b>Párrafo"), std::string::npos);
    EXPECT_EQ(faces.find("<b>rrafo"), std::string::npos);

    const std::string fonts = run("pdffonts", pdf);
    EXPECT_NE(fonts.find("DejaVuSans-Bold"), std::string::npos);
    // Starts at the plus sign of the first subset name and then goes on from line end to line end.
    for (std::size_t at = fonts.find("+"); at != std::string::npos; at = fonts.find("\n", at + 1)) {
        const std::string line = fonts.substr(at, fonts.find('\n', at + 1) - at);
        if (line.find("TrueType") != std::string::npos) {
            // These pdffonts columns say that the font is embedded, reduced to the characters
            // used, and mapped back to Unicode.
            EXPECT_NE(line.find("yes yes yes"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(fonts.find("Liberation"), std::string::npos);
    const std::string info = run("pdfinfo", pdf);
    EXPECT_NE(info.find("Prueba"), std::string::npos);
    EXPECT_NE(info.find("Vorlin Reader"), std::string::npos);
    EXPECT_NE(run("qpdf --check", pdf).find("No syntax or stream encoding errors"), std::string::npos);

    ASSERT_FALSE(progress.empty());
    // Equal neighbours are allowed; going back is not.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
}

TEST_F(ReadingPdf, PageBreaksStartNewPages)
{
    // A break inside a paragraph, one alone in its paragraph, and one in a
    // table cell (a line break there).
    const std::string page_break = "<w:br w:type=\"page\"/>";
    const auto pdf = render("<w:p><w:r><w:t>uno</w:t>" + page_break + "<w:t>dos</w:t></w:r></w:p>"
                            "<w:p><w:r>" + page_break + "</w:r></w:p><w:p><w:r><w:t>tres</w:t></w:r></w:p>"
                            "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>celda</w:t>" + page_break +
                            "<w:t>sigue</w:t></w:r></w:p></w:tc></w:tr></w:tbl>");
    // Two of the three breaks turn the page, the one inside the first paragraph and the one
    // standing alone. The one in the cell must not, or there would be a fourth page.
    ASSERT_EQ(page_count(pdf), 3);
    EXPECT_NE(pages_text(pdf, 1, 1).find("uno"), std::string::npos);
    EXPECT_EQ(pages_text(pdf, 1, 1).find("dos"), std::string::npos);
    EXPECT_NE(pages_text(pdf, 2, 2).find("dos"), std::string::npos);
    const std::string third = pages_text(pdf, 3, 3);
    EXPECT_NE(third.find("tres"), std::string::npos);
    EXPECT_NE(third.find("sigue"), std::string::npos);
}

TEST_F(ReadingPdf, UnsupportedCharactersAreRefusedBeforeLayout)
{
    const auto out = dir / "out.pdf";
    for (const char* text : {"emoji \xF0\x9F\xA6\x8A", "\xE4\xB8\xAD\xE6\x96\x87"}) { // 🦊, 中文
        try {
            render_pdf(docx(std::string("<w:p><w:r><w:t>") + text + "</w:t></w:r></w:p>"), out);
            ADD_FAILURE() << text;
        } catch (const ConversionError& error) {
            EXPECT_STREQ(error.what(), "El PDF de lectura no dispone de una fuente para algunos caracteres. Exporta a "
                                       "Word para conservar ese alfabeto o símbolo.");
        }
        // The refusal has to come before the target is created.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // Unusual white space and no-break spaces are fine.
    EXPECT_NO_THROW(render("<w:p><w:r><w:t>a\xC2\xA0" "b\xE2\x80\x83" "c\xE3\x80\x80</w:t></w:r></w:p>"));
}

TEST_F(ReadingPdf, HeaderRowRepeatsOnlyWhenDeclared)
{
    const auto table = [](const char* header_row, int row_with_header) {
        std::string body = "<w:tbl>";
        for (int r = 0; r < 80; ++r) {
            body += "<w:tr>";
            // Marks the given row only; the text to look for is in row 0.
            if (r == row_with_header) body += std::string("<w:trPr>") + header_row + "</w:trPr>";
            body += "<w:tc><w:p><w:r><w:t>" + std::string(r == 0 ? "CABECERA" : "fila " + std::to_string(r)) +
                    "</w:t></w:r></w:p></w:tc><w:tc><w:p/></w:tc></w:tr>";
        }
        return body + "</w:tbl>";
    };
    // The mark sits on the third row while CABECERA is in the first, so finding it on page 2 shows
    // that the rows above a marked one repeat as well.
    const auto repeated = render(table("<w:tblHeader/>", 2));
    ASSERT_GE(page_count(repeated), 2);
    EXPECT_NE(pages_text(repeated, 2, 2).find("CABECERA"), std::string::npos);

    // An explicit 0 switches the mark off. This call overwrites the file checked above, which is
    // why those checks come first.
    const auto plain = render(table("<w:tblHeader w:val=\"0\"/>", 0));
    EXPECT_EQ(pages_text(plain, 2, 2).find("CABECERA"), std::string::npos);
}

TEST_F(ReadingPdf, ClustersLongerThanTheLayoutTakesAreRefusedBeforeShaping)
{
    // Builds the given number of combining marks, which all attach to the letter written before
    // them.
    const auto marks = [](std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) out += "\xCC\x81"; // U+0301, combining acute accent
        return out;
    };
    const auto out = dir / "out.pdf";
    // The limit counts code points including the letter: "e" with 31 marks makes 32 and passes,
    // one mark more is refused. The last case shows that an extreme length is refused with the
    // same message.
    const struct {
        const char* name;
        std::size_t marks;
        bool refused;
    } cases[] = {{"a letter and 31 marks: 32 code points", 31, false},
                 {"a letter and 32 marks", 32, true},
                 {"a letter under 200,000 marks", 200'000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(out);
        try {
            render_pdf(docx("<w:p><w:r><w:t>Hola e" + marks(c.marks) + "</w:t></w:r></w:p>"), out);
            // Reached only when nothing was thrown, so a case that should be refused fails here.
            EXPECT_FALSE(c.refused);
        } catch (const ConversionError& error) {
            EXPECT_TRUE(c.refused);
            EXPECT_STREQ(error.what(), "El texto tiene una letra con demasiados signos combinados para el PDF de "
                                       "lectura. Exporta a Word, HTML o texto.");
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
}

TEST_F(ReadingPdf, TextBoxesInsideTableCellsAreKept)
{
    const auto pdf = render(
        "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>celda</w:t></w:r><w:r><w:pict><v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\">"
        "<v:textbox><w:txbxContent><w:p><w:r><w:t>cajita</w:t></w:r></w:p></w:txbxContent></v:textbox></v:shape>"
        "</w:pict></w:r></w:p></w:tc></w:tr></w:tbl>");
    const std::string text = pages_text(pdf, 1, 1);
    EXPECT_NE(text.find("celda"), std::string::npos);
    EXPECT_NE(text.find("cajita"), std::string::npos);
    EXPECT_LT(text.find("celda"), text.find("cajita")); // after the paragraph that holds it
}

TEST_F(ReadingPdf, TablesOddShapes)
{
    // No cells at all, short rows, an empty cell, and a row taller than a page.
    std::string tall;
    // Ninety paragraphs in one cell make a row that cannot fit on a page.
    for (int i = 0; i < 90; ++i) tall += "<w:p><w:r><w:t>línea " + std::to_string(i) + "</w:t></w:r></w:p>";
    // The first table has a row without cells; the second has an empty cell and then a row with
    // one cell fewer than the row above.
    const auto pdf = render("<w:tbl><w:tr/></w:tbl><w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc>"
                            "<w:tc/></w:tr><w:tr><w:tc>" + tall + "</w:tc></w:tr></w:tbl>");
    const int pages = page_count(pdf);
    EXPECT_GE(pages, 3);
    EXPECT_NE(pages_text(pdf, 2, 2).find("línea 40"), std::string::npos); // the row goes on across pages
    EXPECT_NE(pages_text(pdf, pages, pages).find("línea 89"), std::string::npos);
}

TEST_F(ReadingPdf, HeadingsStayWithTheNextBlock)
{
    // Wherever the filler leaves the heading, its next paragraph is on its page.
    for (int filler = 23; filler <= 30; ++filler) {
        std::string body;
        for (int i = 0; i < filler; ++i) body += "<w:p><w:r><w:t>relleno " + std::to_string(i) + "</w:t></w:r></w:p>";
        body += "<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/></w:pPr><w:r><w:t>ENCABEZADO</w:t></w:r></w:p>"
                "<w:p><w:r><w:t>SIGUIENTE</w:t></w:r></w:p>";
        const auto pdf = render(body);
        for (int page = 1; page <= page_count(pdf); ++page) {
            const std::string text = pages_text(pdf, page, page);
            // Either both words are on a page or neither is. A heading left alone at the bottom
            // breaks this on its own page and on the next.
            EXPECT_EQ(text.find("ENCABEZADO") != std::string::npos, text.find("SIGUIENTE") != std::string::npos)
                << filler << " page " << page;
        }
    }
}

TEST_F(ReadingPdf, TooManyColumnsCannotBeLaidOut)
{
    std::string row = "<w:tbl><w:tr>";
    // Each cell holds a single letter, so it is the number of columns and not their content that
    // is too much.
    for (int c = 0; c < 40; ++c) row += "<w:tc><w:p><w:r><w:t>x</w:t></w:r></w:p></w:tc>";
    try {
        render(row + "</w:tr></w:tbl>");
        ADD_FAILURE();
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(),
                     "No se pudo ajustar el documento al PDF de lectura. Prueba a simplificar las tablas o exporta a Word.");
    }
}

TEST(RegisterFonts, EachThreadHasFontsOfItsOwn)
{
    // Threads alive at once never share a font map; one thread keeps its own.
    constexpr std::size_t THREADS = 4;
    std::array<PangoFontMap*, THREADS> maps{};
    std::latch all_hold(THREADS);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < THREADS; ++i) threads.emplace_back([&maps, &all_hold, i] {
        register_fonts();
        maps[i] = font_map();
        EXPECT_EQ(font_map(), maps[i]);
        EXPECT_TRUE(supported(U'ñ'));
        EXPECT_FALSE(supported(U'中'));
        all_hold.arrive_and_wait(); // every map is alive while the others are read
    });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(std::set<PangoFontMap*>(maps.begin(), maps.end()).size(), THREADS);
    EXPECT_NE(font_map(), nullptr);
    EXPECT_TRUE(supported(U'ñ'));
    EXPECT_FALSE(supported(U'\U0001F98A'));
}

TEST_F(ReadingPdf, ManyThreadsLayOutReadingPdfsAtOnce)
{
    // The same document laid out by eight threads at once, several times
    // each: every copy is whole and reads as the one made alone.
    std::string body;
    for (int i = 0; i < 60; ++i)
        body += "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Lec</w:t></w:r><w:r><w:t>tura en paralelo, párrafo " +
                std::to_string(i) + ".</w:t></w:r></w:p>";
    const std::filesystem::path source = docx(body);
    render_pdf(source, dir / "alone.pdf", "Prueba");
    const std::string alone = pages_text(dir / "alone.pdf", 1, 99);
    ASSERT_NE(alone.find("Lectura en paralelo, párrafo 59."), std::string::npos);

    constexpr int THREADS = 8, ROUNDS = 4;
    testing::internal::CaptureStderr(); // where the libraries complain of shared state
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) threads.emplace_back([&, t] {
        for (int round = 0; round < ROUNDS; ++round)
            render_pdf(source, dir / ("copy-" + std::to_string(t) + "-" + std::to_string(round) + ".pdf"), "Prueba");
    });
    for (auto& thread : threads) thread.join();
    const std::string complaints = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(complaints.empty()) << complaints.substr(0, 400);
    for (int t = 0; t < THREADS; ++t)
        for (int round = 0; round < ROUNDS; ++round) {
            const auto copy = dir / ("copy-" + std::to_string(t) + "-" + std::to_string(round) + ".pdf");
            EXPECT_EQ(pages_text(copy, 1, 99), alone) << copy;
        }
}

TEST(PdfOutput, ProgressAndWarningsOfTheConvertBranch)
{
    test::TempDir dir;
    std::vector<int> progress;
    const Result result = convert(dir.write("informe.md", "# Título\ntexto"), dir / "informe.pdf", DEFAULT_OPTIONS, {},
                                  [&](int v) { progress.push_back(v); });
    // Needed before the entries are read by position, both from the front and from the end.
    ASSERT_GE(progress.size(), 3u);
    // The expected run is 70 twice, then values that never fall, with 95 and 100 as the last two.
    EXPECT_EQ(progress[0], 70);
    EXPECT_EQ(progress[1], 70);
    EXPECT_EQ(progress.back(), 100);
    EXPECT_EQ(progress[progress.size() - 2], 95);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(result.warnings.back(), std::string(PDF_WARNING));
    EXPECT_EQ(result.warnings.front(), "Markdown se trata como texto literal; no se interpreta su sintaxis.");
    // No title is passed here, yet the source's file name has to show up in the PDF's information.
    EXPECT_NE(run("pdfinfo", result.target).find("informe"), std::string::npos);
}

} // namespace
} // namespace vorlin::reading
