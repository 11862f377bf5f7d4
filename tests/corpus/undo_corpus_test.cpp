// Every OpenDocument text and every book of the shared corpus (skipped when
// it is absent), converted and undone, comes back as the very file it was:
// the same bytes, compared whole, and no warning that says otherwise.

#include "service/service.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <vector>

namespace vorlin {
namespace {

namespace fs = std::filesystem;

TEST(CorpusUndo, EveryDocumentAndBookComesBackByteForByte)
{
    const fs::path corpus = test::corpus_dir();
    if (corpus.empty() || !fs::is_directory(corpus / "odt") || !fs::is_directory(corpus / "epub"))
        GTEST_SKIP() << "shared corpus not present";
    std::vector<fs::path> files;
    for (const char* folder : {"odt", "epub"})
        for (const auto& entry : fs::directory_iterator(corpus / folder))
            if (entry.is_regular_file() && (entry.path().extension() == ".odt" || entry.path().extension() == ".epub"))
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    std::size_t exact = 0;
    for (const fs::path& source : files) {
        SCOPED_TRACE(source.filename());
        test::TempDir dir;
        const fs::path converted = dir / ("con-enfasis" + source.extension().string());
        convert(source, converted);
        const Result undone = remove_emphasis(converted, dir / ("deshecho" + source.extension().string()));
        const bool same = test::read_file(undone.target) == test::read_file(source);
        EXPECT_TRUE(same);
        EXPECT_TRUE(undone.warnings.empty()) << (undone.warnings.empty() ? "" : undone.warnings.front());
        exact += same;
    }
    RecordProperty("exact", static_cast<int>(exact));
    std::cout << exact << " of " << files.size() << " files come back byte for byte\n";
}

} // namespace
} // namespace vorlin
