// A long OpenDocument text (150,000 words of Spanish prose in paragraphs,
// some words inside spans, a page header, a picture) through the emphasis,
// beside the floor of reading and rewriting the same package unchanged:
// every entry read through and copied with its record, content.xml and
// styles.xml parsed once and recompressed. Best of five; each measurement
// runs in a child process so that its peak memory is its own. Beside both,
// the floor of packing the result itself.

#include "bench_text.h"
#include "result_floor.h"

#include "archive/zip.h"
#include "archive/zip_records.h"
#include "odt/package.h"
#include "odt/face.h"

#include <libxml/parser.h>

#include <cstdio>
#include <sstream>

namespace fs = std::filesystem;
using namespace vorlin;

namespace {

constexpr std::size_t DOCUMENT_WORDS = 150'000;

constexpr const char* NAMESPACES =
    R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
    R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
    R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
    R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.3")";

std::string escaped(const std::string& word)
{
    std::string out;
    for (const char c : word) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// content.xml with DOCUMENT_WORDS words of `pool`, a hundred to a paragraph, every
// seventh word in a span of its own style.
std::string content_part(const std::string& pool)
{
    std::istringstream words(pool);
    std::string body, word;
    std::size_t count = 0;
    while (count < DOCUMENT_WORDS) {
        if (!(words >> word)) {
            words.clear();
            words.str(pool);
            continue;
        }
        if (count % 100 == 0) body += count ? "</text:p><text:p text:style-name=\"P1\">" : "<text:p text:style-name=\"P1\">";
        else body += ' ';
        body += count % 7 == 3 ? "<text:span text:style-name=\"T1\">" + escaped(word) + "</text:span>" : escaped(word);
        ++count;
    }
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content ") + NAMESPACES +
           "><office:automatic-styles><style:style style:name=\"P1\" style:family=\"paragraph\"/><style:style "
           "style:name=\"T1\" style:family=\"text\"><style:text-properties fo:font-style=\"italic\"/></style:style>"
           "</office:automatic-styles><office:body><office:text>" + body +
           "</text:p></office:text></office:body></office:document-content>";
}

void write_document(const fs::path& path, const std::string& pool)
{
    const std::string ns = NAMESPACES;
    ZipWriter zip(path);
    EntryRecord mimetype;
    mimetype.name = "mimetype";
    mimetype.method = 0;
    zip.add(mimetype, [] { return std::string(odt::TEXT_TYPE); });
    zip.add("META-INF/manifest.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><manifest:manifest "
            "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.3\">"
            "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>"
            "</manifest:manifest>");
    zip.add("content.xml", content_part(pool));
    zip.add("styles.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-styles " + ns +
                              "><office:master-styles><style:master-page style:name=\"Standard\"><style:header>"
                              "<text:p>Tristana, capítulo primero</text:p></style:header></style:master-page>"
                              "</office:master-styles></office:document-styles>");
    zip.add("meta.xml", "<office:document-meta " + ns + "/>");
    zip.add("Pictures/portada.png", std::string(400'000, '\x89'));
    zip.close();
}

} // namespace

int main(int argc, char** argv)
{
    const fs::path dir = bench::temporary_folder();
    const fs::path source = dir / "tesis.odt";
    write_document(source, bench::prose(argc, argv, 2'000'000));
    std::printf("document: %zu words, %.1f MB package\n", DOCUMENT_WORDS, fs::file_size(source) / 1048576.0);
    std::fflush(stdout); // before the children inherit the buffer

    bench::Measure floor{1e9, 0}, transform{1e9, 0};
    for (int round = 0; round < 5; ++round) {
        const auto copy = bench::in_child("copying the package (floor)", [&] {
            const odt::Package package = odt::admit_package(source);
            RecordCopy out(source, package.records, dir / "copia.odt");
            for (std::size_t i = 0; i < package.records.entries.size(); ++i) {
                const ZipEntry& entry = package.archive.entries()[i];
                const std::string& name = package.records.entries[i].name;
                if (name != "content.xml" && name != "styles.xml") {
                    package.archive.read(entry, [](std::string_view) {});
                    out.copy(i);
                    continue;
                }
                const std::string data = package.archive.read(entry);
                xmlDocPtr parsed = xmlReadMemory(data.data(), int(data.size()), nullptr, nullptr, XML_PARSE_NONET);
                xmlFreeDoc(parsed);
                out.replace(i, data);
            }
            out.finish();
        });
        fs::remove(dir / "copia.odt");
        const auto run = bench::in_child("emphasise", [&] {
            const Converted result = odt::emphasise(source, dir / "salida.odt", Options());
            if (round == 0) {
                std::printf("emphasised words: %lld, result %.1f MB\n", static_cast<long long>(result.words),
                            fs::file_size(dir / "salida.odt") / 1048576.0);
                std::fflush(stdout);
            }
        });
        if (round < 4) fs::remove(dir / "salida.odt");
        if (copy.seconds < floor.seconds) floor = copy;
        if (run.seconds < transform.seconds) transform = run;
    }
    std::printf("floor (copy, recompress, parse once): %.3f s, peak %ld MB\n", floor.seconds, floor.peak_kb / 1024);
    std::printf("emphasise:                            %.3f s, peak %ld MB\n", transform.seconds,
                transform.peak_kb / 1024);
    const auto packed = bench::best_result_floor(source, dir / "salida.odt", dir / "resultado.odt", 5);
    std::printf("result floor (pack result):           %.3f s, peak %ld MB\n", packed.seconds, packed.peak_kb / 1024);
    std::printf("ratio transform/floor:                %.2f x\n", transform.seconds / floor.seconds);
    std::printf("ratio transform/result floor:         %.2f x\n", transform.seconds / packed.seconds);
    fs::remove_all(dir);
    return 0;
}
