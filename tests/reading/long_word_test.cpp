// Words longer than a line in the reading PDF: a pasted base64 block, a
// line of dashes, a DNA sequence. They are broken over lines and pages, and
// an independent reader finds every letter, in order, with the emphasis the
// engine gave the word.

#include "reading/reading_pdf.h"

#include "core/emphasis.h"
#include "service/service.h"
#include "support/address_cap.h"
#include "support/pdf_fixture.h"
#include "support/raw_zip.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>

namespace vorlin::reading {
namespace {

constexpr std::size_t GIB = std::size_t(1) << 30;

std::string run(const std::string& command, const std::filesystem::path& file) { return test::run_tool(command, file); }

int page_count(const std::filesystem::path& pdf)
{
    const std::string info = run("pdfinfo", pdf);
    const auto at = info.find("Pages:");
    return at == std::string::npos ? 0 : std::stoi(info.substr(at + 6));
}

std::string ascii_letters(std::string_view text)
{
    std::string out;
    for (const char c : text)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) out += c;
    return out;
}

// A word of `length` letters that shows any letter lost, doubled or moved.
std::string long_word(std::size_t length)
{
    static constexpr char LETTERS[] = "ACGTacgtWMilxyz";
    std::string out(length, 'A');
    std::uint32_t state = 12345;
    for (char& c : out) {
        state = state * 1103515245u + 12345u;
        c = LETTERS[(state >> 16) % (sizeof LETTERS - 1)];
    }
    return out;
}

// The letters pdftohtml reads in the bold face, in order.
std::string bold_letters(const std::filesystem::path& pdf)
{
    const std::string xml = run("pdftohtml -xml -i -stdout {}", pdf);
    std::string out;
    for (std::size_t at = xml.find("<b>"); at != std::string::npos; at = xml.find("<b>", at + 1))
        out += ascii_letters(std::string_view(xml).substr(at + 3, xml.find("</b>", at) - at - 3));
    return out;
}

// The emphasised prefix of a word, as the engine decides it.
std::string prefix(const std::string& word)
{
    const std::u32string wide(word.begin(), word.end());
    return word.substr(0, emphasis_length(wide, DEFAULT_OPTIONS).value_or(0));
}

// A line of pdftotext's words: its top and its text.
struct TextLine {
    double top;
    std::string text;
};

std::vector<TextLine> lines_of(const std::filesystem::path& pdf, int page)
{
    const std::string boxes = run("pdftotext -bbox -f " + std::to_string(page) + " -l " + std::to_string(page) +
                                  " {} -", pdf);
    std::map<long, std::string> by_top; // in hundredths of a point
    for (std::size_t at = boxes.find("<word "); at != std::string::npos; at = boxes.find("<word ", at + 1)) {
        const std::string word = boxes.substr(at, boxes.find("</word>", at) - at);
        const auto y = word.find("yMin=\"");
        const double top = std::stod(word.substr(y + 6));
        if (top > 841.89 - 22 * 72 / 25.4) continue; // the page number
        std::string& line = by_top[std::lround(top * 100)];
        line += (line.empty() ? "" : " ") + word.substr(word.find('>') + 1);
    }
    std::vector<TextLine> out;
    for (const auto& [top, text] : by_top) out.push_back({top / 100.0, text});
    return out;
}

TEST(LongWords, EveryLetterReachesTheReadingPdfInOrder)
{
    test::cap_address_space(4 * GIB);
    test::TempDir dir;
    const struct {
        const char* name;
        std::size_t letters;
        int fewest_pages;
    } lengths[] = {
        {"a line and a half", 100, 1},
        {"several pages", 20'000, 4},
        {"1,048,000 letters", 1'048'000, 200},
    };
    std::map<std::string, int> pages_before; // by source
    for (const auto& length : lengths) {
        const std::string word = long_word(length.letters);
        const std::string text = "Antes " + word + " cola.";
        for (const char* source : {"txt", "docx"}) {
            SCOPED_TRACE(std::string(length.name) + " from ." + source);
            const auto input = dir / (std::string("largo.") + source);
            const auto pdf = dir / (std::string("largo-") + source + ".pdf");
            std::filesystem::remove(input);
            std::filesystem::remove(pdf);
            if (std::string(source) == "txt")
                std::ofstream(input, std::ios::binary) << text << "\n";
            else
                test::write_raw_zip(input, test::minimal_docx("<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"));
            convert(input, pdf);

            const std::string read = run("pdftotext {} -", pdf);
            const std::string letters = ascii_letters(read);
            EXPECT_EQ(letters.size(), std::string("Antes" + word + "cola").size());
            EXPECT_TRUE(letters == "Antes" + word + "cola") << read.substr(0, 400);
            EXPECT_TRUE(bold_letters(pdf) == prefix("Antes") + prefix(word) + prefix("cola"));

            const int pages = page_count(pdf);
            EXPECT_GE(pages, length.fewest_pages);
            EXPECT_GT(pages, pages_before[source]);
            pages_before[source] = pages;
        }
    }
}

TEST(LongWords, LinesAroundALongWordAreTheLinesOfAnyText)
{
    // A word of several windows' length, after text, after a forced break or
    // leading spaces: the lines stand one leading apart (no blank line put
    // in, none lost), every line of the word but its last is full, and the
    // text after the word goes on its last line.
    test::TempDir dir;
    const std::string word = long_word(2000);
    const double leading = 17;
    const struct {
        const char* name;
        std::string body;
        std::size_t word_line; // the line of text the word starts on
        int blank_lines;       // empty lines above the first line of text
    } cases[] = {
        {"after text", "<w:r><w:t>Antes " + word + " cola.</w:t></w:r>", 1, 0},
        {"after a forced break", "<w:r><w:t>Antes</w:t><w:br/><w:t>" + word + " cola.</w:t></w:r>", 1, 0},
        {"after spaces", "<w:r><w:t xml:space=\"preserve\">   " + word + " cola.</w:t></w:r>", 0, 0},
        {"after an empty line", "<w:r><w:br/><w:t>" + word + " cola.</w:t></w:r>", 0, 1},
    };
    double first_top = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto docx = dir / "in.docx";
        const auto pdf = dir / "out.pdf";
        std::filesystem::remove(docx);
        std::filesystem::remove(pdf);
        test::write_raw_zip(docx, test::minimal_docx("<w:p>" + c.body + "</w:p>"));
        render_pdf(docx, pdf);
        ASSERT_EQ(page_count(pdf), 1);
        const std::vector<TextLine> lines = lines_of(pdf, 1);
        ASSERT_GE(lines.size(), 10u);
        if (first_top == 0) first_top = lines.front().top;
        EXPECT_NEAR(lines.front().top, first_top + c.blank_lines * leading, 0.5);
        for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_NEAR(lines[i].top - lines[i - 1].top, leading, 0.5) << i;

        const std::size_t first = c.word_line;
        std::string letters;
        std::size_t widest = 0;
        for (std::size_t i = first; i < lines.size(); ++i) {
            letters += ascii_letters(lines[i].text);
            widest = std::max(widest, ascii_letters(lines[i].text).size());
        }
        EXPECT_TRUE(letters == word + "cola") << letters.substr(0, 200);
        for (std::size_t i = first; i + 1 < lines.size(); ++i)
            EXPECT_GE(ascii_letters(lines[i].text).size() * 10, widest * 8) << i << ": " << lines[i].text;
        EXPECT_NE(lines.back().text.find(" cola."), std::string::npos) << lines.back().text;
        if (c.word_line == 1) {
            EXPECT_EQ(lines.front().text, "Antes");
        }
    }
}

TEST(LongWords, ALongWordInATableCellGoesOnAcrossPages)
{
    test::cap_address_space(4 * GIB);
    test::TempDir dir;
    const std::string word = long_word(400'000);
    std::string row = "<w:tr>";
    for (const char* text : {"celda", word.c_str()})
        row += std::string("<w:tc><w:p><w:r><w:t>") + text + "</w:t></w:r></w:p></w:tc>";
    test::write_raw_zip(dir / "tabla.docx", test::minimal_docx("<w:tbl>" + row + "</w:tr></w:tbl>"));
    render_pdf(dir / "tabla.docx", dir / "tabla.pdf");
    EXPECT_GE(page_count(dir / "tabla.pdf"), 100);
    EXPECT_TRUE(ascii_letters(run("pdftotext {} -", dir / "tabla.pdf")) == "celda" + word);
}

} // namespace
} // namespace vorlin::reading
