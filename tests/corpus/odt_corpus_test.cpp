// Real OpenDocument files: every ordinary one is admitted, every hostile
// one refused with its sentence, before anything is written.

#include "odt/package.h"

#include "core/errors.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>

namespace vorlin::odt {
namespace {

namespace fs = std::filesystem;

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

} // namespace
} // namespace vorlin::odt
