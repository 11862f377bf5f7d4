// How far our spans may make an OpenDocument text grow: the same text, as
// a package and as a flat file, converts or is refused alike; a result
// that could not be read back is never written; what is written is undone
// and converted again.

#include "service/service.h"

#include "core/errors.h"
#include "core/limits.h"
#include "odt/package.h"
#include "support/address_cap.h"
#include "support/raw_zip.h"
#include "support/temp_dir.h"

#include "archive/zip.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace vorlin {
namespace {

namespace fs = std::filesystem;

constexpr const char* NAMESPACES =
    R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
    R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
    R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.3")";

const std::string GROWN_PART = "El resultado superaría el límite de 32 MB de una parte XML. Divide el documento.";

// `paragraphs` one-word paragraphs ("Hola" each), the body of both forms.
std::string body(std::size_t paragraphs)
{
    std::string text;
    text.reserve(paragraphs * 21);
    for (std::size_t i = 0; i < paragraphs; ++i) text += "<text:p>Hola</text:p>";
    return "<office:automatic-styles/><office:body><office:text>" + text + "</office:text></office:body>";
}

fs::path write_package(const fs::path& path, const std::string& inner)
{
    const std::string content = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content ") +
                                NAMESPACES + ">" + inner + "</office:document-content>";
    test::write_raw_zip(path, {
        {"mimetype", std::string(odt::TEXT_TYPE)},
        {"META-INF/manifest.xml",
         "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\"/>", true},
        {"content.xml", content, true},
        {"styles.xml", std::string("<office:document-styles ") + NAMESPACES + "/>", true},
    });
    return path;
}

fs::path write_flat(const fs::path& path, const std::string& inner)
{
    std::ofstream(path, std::ios::binary) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document "
                                          << NAMESPACES << " office:mimetype=\"" << odt::TEXT_TYPE << "\">" << inner
                                          << "</office:document>";
    return path;
}

std::string entry(const fs::path& package, const std::string& name)
{
    const ZipReader archive(package);
    return archive.read(*archive.find(name));
}

// The text part that grows: content.xml, or the flat file.
std::string grown_part(const fs::path& file)
{
    return file.extension() == ".fodt" ? test::read_file(file) : entry(file, "content.xml");
}

// "" when converted, the sentence of the refusal otherwise; nothing is
// left at `target` after a refusal.
std::string outcome(const fs::path& source, const fs::path& target)
{
    try {
        convert(source, target);
    } catch (const ConversionError& error) {
        EXPECT_FALSE(fs::exists(target)) << target;
        return error.what();
    }
    return "";
}

struct Form {
    const char* suffix;
    fs::path (*write)(const fs::path&, const std::string&);
};
const Form FORMS[] = {{".odt", write_package}, {".fodt", write_flat}};

// 400,000 paragraphs (a source of about 8 MB) grow past the 16 MB of a
// source's part but within what a document of ours may hold; 480,000 (10
// MB, still under the word limit) would grow past it.
TEST(OdtGrownParts, TheSameTextConvertsOrIsRefusedAlikeInBothForms)
{
    test::TempDir dir;
    test::cap_address_space(std::size_t(4) << 30);
    for (const std::size_t paragraphs : {std::size_t(400'000), std::size_t(480'000)}) {
        const std::string inner = body(paragraphs);
        const bool fits = paragraphs == 400'000;
        for (const Form& form : FORMS) {
            SCOPED_TRACE(std::to_string(paragraphs) + form.suffix);
            const std::string stem = std::to_string(paragraphs) + form.suffix;
            const fs::path source = form.write(dir / ("fuente" + stem), inner);
            ASSERT_LE(fs::file_size(source), MAX_XML);
            const fs::path target = dir / ("resultado" + stem);
            EXPECT_EQ(outcome(source, target), fits ? "" : GROWN_PART);
            if (!fits) continue;

            // Written: larger than a source's part, undone byte for byte,
            // and converted again into the same.
            const std::string grown = grown_part(target);
            EXPECT_GT(grown.size(), MAX_XML);
            EXPECT_LE(grown.size(), MAX_GROWN_OFFICE);
            const fs::path undone = dir / ("deshecho" + stem);
            remove_emphasis(target, undone);
            EXPECT_EQ(grown_part(undone), grown_part(source));
            const fs::path again = dir / ("otra" + stem);
            EXPECT_EQ(outcome(target, again), "");
            EXPECT_EQ(grown_part(again), grown);
        }
    }
}

// A package of ours may hold grown parts; any other package, a content.xml
// of the same size, or any other part over 16 MB, is refused as before.
TEST(OdtGrownParts, OnlyADocumentOfOursHoldsAPartOverSixteenMegabytes)
{
    test::TempDir dir;
    test::cap_address_space(std::size_t(4) << 30);
    const fs::path ours = dir / "nuestro.odt";
    convert(write_package(dir / "fuente.odt", body(400'000)), ours);
    const std::string grown = entry(ours, "content.xml");
    ASSERT_GT(grown.size(), MAX_XML);
    EXPECT_NO_THROW(odt::admit_package(ours));

    // The same bytes, our record's opening changed: no record of ours.
    const std::string marker = "<!-- Vorlin Reader: ";
    std::string unmarked = grown;
    const std::size_t at = unmarked.find(marker);
    ASSERT_NE(at, std::string::npos);
    unmarked.replace(at, marker.size(), "<!-- Otro programa: ");
    const auto package_with = [&](const fs::path& path, const std::string& content, const std::string& meta) {
        test::write_raw_zip(path, {
            {"mimetype", std::string(odt::TEXT_TYPE)},
            {"META-INF/manifest.xml", entry(ours, "META-INF/manifest.xml"), true},
            {"content.xml", content, true},
            {"styles.xml", entry(ours, "styles.xml"), true},
            {"meta.xml", meta, true},
        });
        return path;
    };
    EXPECT_NO_THROW(odt::admit_package(package_with(dir / "nuestro2.odt", grown, "<a/>")));
    // Without our record, or with another part over 16 MB beside ours.
    for (const fs::path& refused : {package_with(dir / "otro.odt", unmarked, "<a/>"),
                                    package_with(dir / "otra_parte.odt", grown, std::string(MAX_XML + 1, ' '))}) {
        SCOPED_TRACE(refused.filename().string());
        try {
            odt::admit_package(refused);
            ADD_FAILURE() << "admitted";
        } catch (const ConversionError& error) {
            EXPECT_STREQ(error.what(), "Una parte XML supera el límite de 16 MB.");
        }
    }
}

} // namespace
} // namespace vorlin
