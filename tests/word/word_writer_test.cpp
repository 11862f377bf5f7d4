#include "word/word_writer.h"

#include "support/temp_dir.h"
#include "support/zip_walk.h"

#include <gtest/gtest.h>

namespace vorlin {
namespace {

// The Word writer's own packages (every text route's), as another tool
// meets them: version 2.0 needed everywhere, no ZIP64 field or end record.
TEST(WordPackage, OwnPackagesNeedNoZip64)
{
    test::TempDir dir;
    WordWriter writer;
    writer.add_paragraph();
    writer.add_run(U"La información", true);
    writer.add_paragraph();
    writer.add_run(U"cruza fronteras.", false);
    writer.save(dir / "a.docx");
    const test::WalkedArchive archive = test::walk_zip(dir / "a.docx");
    ASSERT_FALSE(archive.entries.empty());
    for (const test::WalkedEntry& entry : archive.entries) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(entry.needed, 20);
        EXPECT_EQ(entry.local_needed, 20);
        EXPECT_FALSE(test::has_zip64_field(entry.extra) || test::has_zip64_field(entry.local_extra));
    }
    EXPECT_FALSE(archive.zip64_end);
}

} // namespace
} // namespace vorlin
