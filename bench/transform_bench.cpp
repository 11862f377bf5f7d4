// The emphasis transformation of a large Word document (about 155,000 words
// of Spanish prose in the body and the footnotes, several runs per paragraph
// with mixed formatting) beside the floor of copying the same package entry
// by entry with recompression and no parsing, and beside the floor of
// packing the result itself (its rewritten parts deflated, nothing
// transformed). Each measurement runs in a child process so that its peak
// memory is its own.

#include "bench_text.h"
#include "result_floor.h"

#include "word/docx.h"
#include "word/face.h"
#include "word/word_template.h"
#include "core/paths.h"
#include "core/utf8.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;
using namespace vorlin;

namespace {

const char* const FORMATS[] = {
    "",
    "<w:rPr><w:i/></w:rPr>",
    "<w:rPr><w:rFonts w:ascii=\"Georgia\" w:hAnsi=\"Georgia\"/><w:color w:val=\"1F3864\"/></w:rPr>",
    "<w:rPr><w:u w:val=\"single\"/><w:sz w:val=\"26\"/></w:rPr>",
};

std::string escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// The formatting of a document whose every run carries its fonts, colour,
// size and language, as Word writes after pasting from elsewhere: each
// emphasised word copies it twice, and the main part grows about 30 times.
const char* const HEAVY =
    "<w:rPr><w:rFonts w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\" w:eastAsia=\"Times New Roman\" "
    "w:cs=\"Times New Roman\"/><w:color w:val=\"1F3864\"/><w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/>"
    "<w:lang w:val=\"es-ES\" w:eastAsia=\"es-ES\" w:bidi=\"ar-SA\"/></w:rPr>";

// Paragraphs of `words` words or more, each cut into runs of about six words
// that take turns with the formats (or all carry `only`).
std::string paragraphs(std::istringstream& prose, std::size_t words, const char* only = nullptr)
{
    std::string xml;
    std::size_t count = 0;
    std::size_t format = 0;
    const auto add_run = [&](const std::string& text) {
        xml += std::string("<w:r>") + (only ? only : FORMATS[format++ % 4]) + "<w:t xml:space=\"preserve\">" + escape(text) +
               "</w:t></w:r>";
    };
    for (std::string line; count < words && std::getline(prose, line);) {
        if (line.empty()) continue;
        xml += "<w:p>";
        std::istringstream tokens(line);
        std::string run;
        int in_run = 0;
        for (std::string word; tokens >> word; ++count) {
            run += word + " ";
            if (++in_run == 6) {
                add_run(run);
                run.clear();
                in_run = 0;
            }
        }
        if (!run.empty()) add_run(run);
        xml += "</w:p>";
    }
    return xml;
}

const std::string HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const std::string W_NS = " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";


// Measures the transformation of `source` against the floor, best of three.
void measure(const fs::path& source, const fs::path& dir)
{
    const ZipReader archive(source);
    std::uint64_t expanded = 0;
    for (const ZipEntry& entry : archive.entries()) expanded += entry.size;

    vorlin::bench::Measure floor{1e9, 0};
    vorlin::bench::Measure transform{1e9, 0};
    for (int round = 0; round < 3; ++round) {
        const auto copy = vorlin::bench::in_child("copying " + source.filename().string() + " (floor)", [&] {
            const ZipReader in(source);
            ZipWriter out(dir / "copia.docx");
            for (const ZipEntry& entry : in.entries())
                out.add(in.record(entry), [&in, &entry] { return in.read(entry); });
            out.close();
        });
        fs::remove(dir / "copia.docx");
        const auto run = vorlin::bench::in_child("emphasise of " + source.filename().string(), [&] {
            const Converted result = docx::emphasise(source, dir / "salida.docx", Options());
            if (round == 0) {
                const ZipReader out(dir / "salida.docx");
                std::uint64_t grown = 0;
                for (const ZipEntry& entry : out.entries()) grown += entry.size;
                std::printf("emphasised words: %lld, result %.1f MB expanded, main part %.1f MB\n",
                            static_cast<long long>(result.words), grown / 1048576.0,
                            out.find(docx::main_part(out))->size / 1048576.0);
                std::fflush(stdout);
            }
        });
        if (round < 2) fs::remove(dir / "salida.docx");
        if (copy.seconds < floor.seconds) floor = copy;
        if (run.seconds < transform.seconds) transform = run;
    }
    const auto packed = vorlin::bench::best_result_floor(source, dir / "salida.docx", dir / "resultado.docx", 3);
    fs::remove(dir / "salida.docx");
    std::printf("package: %.1f MB expanded, main part %.1f MB\n", expanded / 1048576.0,
                archive.find(docx::main_part(archive))->size / 1048576.0);
    std::printf("floor (copy, recompress):  %.3f s, peak %ld MB\n", floor.seconds, floor.peak_kb / 1024);
    std::printf("emphasise:                 %.3f s, peak %ld MB\n", transform.seconds, transform.peak_kb / 1024);
    std::printf("result floor (pack result): %.3f s, peak %ld MB\n", packed.seconds, packed.peak_kb / 1024);
    std::printf("ratio transform/floor:     %.2f x\n", transform.seconds / floor.seconds);
    std::printf("ratio transform/result floor: %.2f x\n", transform.seconds / packed.seconds);
}

} // namespace

int main(int argc, char** argv)
{
    const fs::path dir = vorlin::bench::temporary_folder();
    // A Word file on the command line is measured as it is.
    if (argc > 1 && lower_suffix(argv[1]) == ".docx") {
        measure(argv[1], dir);
        fs::remove_all(dir);
        return 0;
    }
    const std::string text = vorlin::bench::prose(argc, argv, 2 << 20);
    const auto write = [&](const fs::path& path, const char* only) {
        std::istringstream prose(text);
        ZipWriter zip(path);
        zip.add("[Content_Types].xml", std::string(word_template::CONTENT_TYPES));
        zip.add("_rels/.rels", std::string(word_template::PACKAGE_RELS));
        zip.add("word/document.xml", HEAD + "<w:document" + W_NS + "><w:body>" + paragraphs(prose, 95'000, only) +
                                         "</w:body></w:document>");
        if (!only)
            zip.add("word/footnotes.xml", HEAD + "<w:footnotes" + W_NS + "><w:footnote w:id=\"1\">" +
                                              paragraphs(prose, 60'000) + "</w:footnote></w:footnotes>");
        zip.add("word/styles.xml", std::string(word_template::STYLES));
        zip.close();
    };
    std::printf("-- a long document, mixed formatting (155,000 words in body and notes)\n");
    std::fflush(stdout);
    write(dir / "grande.docx", nullptr);
    measure(dir / "grande.docx", dir);
    std::printf("-- a long document whose every run carries heavy properties (95,000 words)\n");
    std::fflush(stdout);
    write(dir / "tesis.docx", HEAVY);
    measure(dir / "tesis.docx", dir);
    if (const char* keep = std::getenv("VORLIN_BENCH_KEEP")) fs::copy_file(dir / "tesis.docx", keep);
    fs::remove_all(dir);
    return 0;
}
