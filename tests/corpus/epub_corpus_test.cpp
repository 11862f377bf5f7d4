// Real books from the shared corpus (skipped when it is absent): every book
// converts, and its result is the source with only our marks added; every
// hostile container is refused with a stated message or converts cleanly.

#include "epub/book.h"
#include "epub/face.h"
#include "service/service.h"
#include "support/address_cap.h"
#include "support/epub_fixture.h"
#include "support/temp_dir.h"
#include "support/zip_walk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <set>

namespace vorlin {
namespace {

std::vector<fs::path> books_in(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".epub") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

#define REQUIRE_BOOKS(dir)                                          \
    const fs::path dir = test::corpus_dir() / "epub";               \
    if (test::corpus_dir().empty() || !fs::is_directory(dir)) GTEST_SKIP() << "shared corpus not present"

constexpr const char* RECORD = "META-INF/vorlin-reader.xml";

// Every book converts, its result is the source with only our marks (of the
// class its record names) and the record added, and undo gives back every
// entry of the source: its place, its record and its bytes.
TEST(CorpusEpub, EveryBookIsItsSourceWithOnlyOurMarksAdded)
{
    REQUIRE_BOOKS(folder);
    for (const fs::path& source : books_in(folder)) {
        SCOPED_TRACE(source.filename());
        test::TempDir out;
        const Result result = convert(source, out / "libro.epub");
        // A comic whose words are all drawn in SVG has none to emphasise.
        if (result.words == 0) {
            EXPECT_EQ(result.state, ResultState::Unchanged);
        }

        const test::WalkedArchive before = test::walk_zip(source), after = test::walk_zip(out / "libro.epub");
        const ZipReader original(source), converted(out / "libro.epub");
        const epub::Book book = epub::admit_book(source);
        const std::set<std::string> content(book.spine.begin(), book.spine.end());
        std::size_t changed = 0;
        // The mimetype may have been put first; every other entry keeps its
        // place, and our record comes last.
        ASSERT_EQ(after.entries.back().name, RECORD);
        const std::string mark_class = test::recorded_class(converted.read(*converted.find(RECORD)));
        ASSERT_FALSE(mark_class.empty());
        std::vector<test::WalkedEntry> rest_before, rest_after;
        for (const auto& e : before.entries) if (e.name != "mimetype") rest_before.push_back(e);
        for (const auto& e : after.entries) if (e.name != "mimetype" && e.name != RECORD) rest_after.push_back(e);
        ASSERT_EQ(rest_after.size(), rest_before.size());
        EXPECT_EQ(after.entries.front().name, "mimetype");
        for (std::size_t i = 0; i < rest_before.size(); ++i) {
            const test::WalkedEntry& a = rest_before[i];
            const test::WalkedEntry& b = rest_after[i];
            ASSERT_EQ(b.name, a.name);
            test::expect_same_record(b, a);
            const std::string old_data = original.read(*original.find(a.name));
            const std::string new_data = converted.read(*converted.find(a.name));
            if (content.contains(a.name)) {
                changed += new_data != old_data;
                EXPECT_EQ(test::without_our_marks(new_data, mark_class), old_data) << a.name;
            } else {
                EXPECT_EQ(new_data, old_data) << a.name;
                EXPECT_EQ(b.crc, a.crc) << a.name;
            }
        }
        EXPECT_EQ(changed > 0, result.words > 0);

        remove_emphasis(out / "libro.epub", out / "original.epub");
        const test::WalkedArchive back = test::walk_zip(out / "original.epub");
        const ZipReader restored(out / "original.epub");
        ASSERT_EQ(back.entries.size(), before.entries.size());
        for (std::size_t i = 0; i < before.entries.size(); ++i) {
            ASSERT_EQ(back.entries[i].name, before.entries[i].name);
            test::expect_same_record(back.entries[i], before.entries[i]);
            EXPECT_EQ(restored.read(restored.entries()[i]), original.read(original.entries()[i])) << back.entries[i].name;
        }
    }
}

constexpr const char* EPUBCHECK = "/usr/share/java/epubcheck.jar";

// What the format's own validator says of `book`: its messages (severity,
// code, file inside the book, text), without positions, sorted. Runs in the
// background; get() waits.
std::future<std::vector<std::string>> epubcheck(const fs::path& book)
{
    return std::async(std::launch::async, [book] {
        const std::string command = "java -jar " + std::string(EPUBCHECK) + " '" + book.string() + "' 2>&1";
        std::string output;
        if (std::FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
            pclose(pipe);
        }
        static const std::regex line(R"(^(FATAL|ERROR|WARNING|INFO|USAGE)\(([A-Z]+-\d+)\): (.*?)(\(\d+,\d+\))?: (.*)$)");
        std::vector<std::string> messages;
        std::istringstream lines(output);
        for (std::string text; std::getline(lines, text);) {
            std::smatch match;
            if (!std::regex_match(text, match, line)) continue;
            std::string where = match[3];
            if (where.starts_with(book.string())) where = where.substr(book.string().size());
            messages.push_back(std::string(match[1]) + " " + std::string(match[2]) + " " + where + " " + std::string(match[5]));
        }
        std::sort(messages.begin(), messages.end());
        return messages;
    });
}

// The validator finds in every result exactly what it finds in its source
// (a source that passes gives a result that passes); only the mimetype
// entry, which the result writes as the format asks, may lose its message.
TEST(CorpusEpub, TheValidatorSaysOfEachResultWhatItSaysOfItsSource)
{
    REQUIRE_BOOKS(folder);
    if (!fs::exists(EPUBCHECK)) GTEST_SKIP() << "epubcheck is not installed";
    for (const fs::path& source : books_in(folder)) {
        SCOPED_TRACE(source.filename());
        test::TempDir out;
        convert(source, out / "libro.epub");
        auto before = epubcheck(source), after = epubcheck(out / "libro.epub");
        std::vector<std::string> expected = before.get();
        std::erase_if(expected, [](const std::string& m) { return m.find(" PKG-00") != std::string::npos; });
        EXPECT_EQ(after.get(), expected);
    }
}

// A whole novel (Don Quijote, 390,000 words) goes to a book whole; the Word
// step's limit refuses it elsewhere, with its own message.
TEST(CorpusEpub, AWholeNovelIsABookButTooLongForWord)
{
    REQUIRE_BOOKS(folder);
    const fs::path novel = folder / "gutenberg-2000-don-quijote-es.epub";
    if (!fs::exists(novel)) GTEST_SKIP() << "the novel is not in the corpus";
    test::TempDir out;
    EXPECT_GT(convert(novel, out / "quijote.epub").words, 380'000);
    try {
        convert(novel, out / "quijote.docx");
        ADD_FAILURE() << "converted";
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), "El texto supera el límite de 100.000 palabras.");
    }
    EXPECT_FALSE(fs::exists(out / "quijote.docx"));
}

TEST(CorpusEpub, HostileContainersAreRefusedWithTheirMessageOrConvertCleanly)
{
    REQUIRE_BOOKS(folder);
    const std::set<std::string> messages = {"El EPUB está dañado o no es compatible.",
                                            "No se admiten libros con protección DRM.",
                                            "No se admiten documentos XML con DTD."};
    // What each one must meet: a refusal, or a conversion (the guard's rule
    // on a misplaced mimetype is to write it properly).
    const std::map<std::string, std::string> expected = {
        {"readium-wasteland-lcp-drm.epub", "No se admiten libros con protección DRM."},
        {"epubcheck-ocf-encryption-unknown-valid.epub", "No se admiten libros con protección DRM."},
        {"epubtests-pub-xml-external-id-xxe.epub", "No se admiten documentos XML con DTD."},
        {"epubcheck-ocf-filename-duplicate-zip-entry-error.epub", "El EPUB está dañado o no es compatible."},
        {"epubcheck-ocf-filename-not-utf8-error.epub", "El EPUB está dañado o no es compatible."},
        {"epubcheck-ocf-url-leaking-in-opf-error.epub", "El EPUB está dañado o no es compatible."},
        {"epubcheck-ocf-url-path-absolute-error.epub", "El EPUB está dañado o no es compatible."},
        {"readium-accessible_epub_3-mimetype-deflated-not-first.epub", "converted"},
        {"readium-internal_link-mimetype-not-first.epub", "converted"},
        {"epubcheck-ocf-mimetype-file-missing-error.epub", "converted"},
        {"epubcheck-ocf-zip-mimetype-entry-extra-field-error.epub", "converted"},
    };
    // Crafted containers: memory beyond a book's worth fails the test.
    test::cap_address_growth(std::size_t(1) << 30);
    for (const fs::path& source : books_in(folder / "hostile")) {
        SCOPED_TRACE(source.filename());
        test::TempDir out;
        std::string outcome = "converted";
        try {
            convert(source, out / "libro.epub");
        } catch (const ConversionError& error) {
            outcome = error.what();
            EXPECT_TRUE(messages.contains(outcome)) << outcome;
            EXPECT_FALSE(fs::exists(out / "libro.epub"));
        }
        if (const auto known = expected.find(source.filename().string()); known != expected.end()) {
            EXPECT_EQ(outcome, known->second);
        }
        for (const auto& entry : fs::directory_iterator(out.path()))
            if (entry.path().filename() != "libro.epub") ADD_FAILURE() << "left behind: " << entry.path();
    }
}

} // namespace
} // namespace vorlin
