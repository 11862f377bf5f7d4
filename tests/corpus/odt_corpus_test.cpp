// Real OpenDocument files: every ordinary one is admitted, every hostile
// one refused with its sentence, before anything is written.

#include "odt/package.h"
#include "odt/face.h"
#include "service/service.h"

#include "archive/zip.h"
#include "core/errors.h"
#include "core/limits.h"
#include "support/pdf_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <vector>

namespace vorlin::odt {
namespace {

namespace fs = std::filesystem;

// What odt2txt prints, as the corpus's list counts it: its non-blank
// characters, in order. Line breaks and spaces aside (it breaks lines after
// a heading only where the heading's text holds no markup, and ours holds
// spans), and without the rules it draws under such headings.
std::string printed(const std::string& text)
{
    std::string out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.size() >= 2 && line.find_first_not_of(line.front()) == std::string::npos &&
            (line.front() == '=' || line.front() == '-'))
            continue;
        for (const char c : line)
            if (c != ' ' && c != '\t' && c != '\r') out += c;
    }
    return out;
}

std::string refusal(const fs::path& file)
{
    try {
        if (file.extension() == ".fodt")
            admit_flat(test::read_file(file));
        else
            admit_package(file);
    } catch (const ConversionError& error) {
        return error.what();
    }
    return "";
}

TEST(OdtCorpus, OrdinaryFilesAreAdmitted)
{
    const fs::path corpus = test::corpus_dir();
    if (corpus.empty() || !fs::is_directory(corpus / "odt")) GTEST_SKIP() << "shared corpus not present";
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(corpus / "odt")) {
        if (!entry.is_regular_file()) continue;
        ++seen;
        EXPECT_EQ(refusal(entry.path()), "") << entry.path().filename();
    }
    EXPECT_GT(seen, 20);
}

TEST(OdtCorpus, HostileFilesAreRefusedWithTheirSentence)
{
    const fs::path corpus = test::corpus_dir();
    if (corpus.empty() || !fs::is_directory(corpus / "odt" / "hostile")) GTEST_SKIP() << "shared corpus not present";
    const std::string duplicates = "Paquete OpenDocument demasiado complejo o con entradas duplicadas.";
    // Empty: refused, whatever the sentence (the XML layer's or the ZIP
    // layer's); absent: admitted here and bounded later by the word limit.
    const std::map<std::string, std::string> expected = {
        {"odfpy-blowfish_sample.odt", NOT_TEXT},       // a presentation, encrypted
        {"tika-testODTEncrypted.odt", PASSWORD},
        {"odfpy-ClimateChange2-signed.odt", MACROS},
        {"tika-testODTMacro.odt", MACROS},
        {"tika-testODTMacro.fodt", MACROS},
        {"odftk-duplicate-files.odt", duplicates},
        {"odftk-unicode-path.odt", ""},
        {"odftk-two-zips.odt", ""},
        {"odftk-testInvalidPkg1-mimetype-png.odt", NOT_TEXT},
        {"odfpy-nasty-xxe.odt", ""},
        {"opencpi-OCPI_ODT.ott", TEMPLATE},
    };
    for (const auto& entry : fs::directory_iterator(corpus / "odt" / "hostile")) {
        const std::string name = entry.path().filename().string();
        const std::string got = refusal(entry.path());
        const auto wanted = expected.find(name);
        if (wanted == expected.end()) continue;
        if (wanted->second.empty())
            EXPECT_FALSE(got.empty()) << name;
        else
            EXPECT_EQ(got, wanted->second) << name;
    }
}

// Every ordinary file converts, and another reader (odt2txt) prints the
// same text from the result as from the source: our spans add no text and
// lose none. Flat files are XML, whose text the same spans cannot change;
// they must convert and parse. The hostile ones leave nothing behind.
TEST(OdtCorpus, OrdinaryFilesConvertWithTheirTextAndHostileOnesLeaveNothing)
{
    const fs::path corpus = test::corpus_dir();
    if (corpus.empty() || !fs::is_directory(corpus / "odt")) GTEST_SKIP() << "shared corpus not present";
    const bool reader = !test::run_tool("command -v", "odt2txt").empty();
    test::TempDir dir;
    std::int64_t words = 0;
    for (const auto& entry : fs::directory_iterator(corpus / "odt")) {
        if (!entry.is_regular_file()) continue;
        const fs::path& source = entry.path();
        SCOPED_TRACE(source.filename().string());
        const fs::path target = dir.path() / source.filename();
        try {
            const Converted converted = emphasise(source, target, Options());
            words += converted.words;
        } catch (const ConversionError& error) {
            ADD_FAILURE() << "refused: " << error.what();
            continue;
        }
        if (source.extension() == ".odt" && reader) {
            const std::string before = test::run_tool("odt2txt --encoding=UTF-8 --width=-1", source);
            const std::string after = test::run_tool("odt2txt --encoding=UTF-8 --width=-1", target);
            const std::string read_before = printed(before), read_after = printed(after);
            if (read_after != read_before) {
                const auto at = std::size_t(
                    std::mismatch(read_before.begin(), read_before.end(), read_after.begin(), read_after.end()).first -
                    read_before.begin());
                const std::size_t from = at > 40 ? at - 40 : 0;
                ADD_FAILURE() << "text differs: «" << read_before.substr(from, 80) << "» / «"
                              << read_after.substr(from, 80) << "»";
            }
        }
    }
    EXPECT_GT(words, 10'000);
    for (const auto& entry : fs::directory_iterator(corpus / "odt" / "hostile")) {
        const fs::path& source = entry.path();
        if (source.filename() == "webodf-1000pages.odt") continue; // admitted and converted: see below
        const fs::path target = dir / ("hostil-" + source.filename().string());
        EXPECT_THROW(emphasise(source, target, Options()), ConversionError)
            << source.filename();
        EXPECT_FALSE(fs::exists(target)) << source.filename();
    }
}

// The thousand pages of short words (5.4 MB of content.xml, 476,000 words
// emphasised) grow about sixfold with our spans, to 32.1 MB, within what a
// document of ours may hold: written, undone and converted again.
TEST(OdtCorpus, AThousandPagesGrowWithinOurPartLimitAndComeBack)
{
    const fs::path corpus = test::corpus_dir();
    const fs::path source = corpus / "odt" / "hostile" / "webodf-1000pages.odt";
    if (corpus.empty() || !fs::is_regular_file(source)) GTEST_SKIP() << "shared corpus not present";
    test::TempDir dir;
    const auto content = [](const fs::path& package) {
        const ZipReader archive(package);
        return archive.read(*archive.find("content.xml"));
    };
    const Result converted = convert(source, dir / "mil.odt");
    const std::string grown = content(converted.target);
    EXPECT_GT(grown.size(), MAX_XML);
    EXPECT_LE(grown.size(), MAX_GROWN_OFFICE);
    EXPECT_EQ(content(remove_emphasis(converted.target, dir / "deshecho.odt").target), content(source));
    EXPECT_EQ(content(convert(converted.target, dir / "otra.odt").target), grown);
}

// A document whose paragraphs hold script elements and handlers: what it
// says stays text in the HTML page and in the preview; nothing in either
// can run.
TEST(OdtCorpus, ScriptLikeTextTravelsAsText)
{
    const fs::path corpus = test::corpus_dir();
    const fs::path source = corpus / "odt" / "webodf-malicious-js.fodt";
    if (corpus.empty() || !fs::exists(source)) GTEST_SKIP() << "shared corpus not present";
    test::TempDir dir;
    const Result html = convert(source, dir / "pagina.html");
    std::string page = test::read_file(html.target);
    std::transform(page.begin(), page.end(), page.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const char* active : {"<script", "<xhtml:script", "onclick", "javascript:", "<iframe", "<object"})
        EXPECT_EQ(page.find(active), std::string::npos) << active;
    // The text the document shows is there.
    const std::u32string shown = read_preview(source);
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(shown.find(U'<'), std::u32string::npos) << "markup shows as nothing, text as text";
}

} // namespace
} // namespace vorlin::odt
