#include "archive/entry_names.h"

#include <gtest/gtest.h>

namespace vorlin {
namespace {

// One rule for Word packages and books alike. The Word guard took a drive
// only with a letter before the colon, the book guard any character: a
// drive is a letter, so "1:x" names no path outside the folder in either.
TEST(EntryNames, EscapesTheFolder)
{
    const struct {
        const char* name;
        bool escapes;
    } cases[] = {
        {"word/document.xml", false},
        {"OEBPS/Text/cap1.xhtml", false},
        {"a..b/c..", false},
        {"1:x", false},
        {"word/c:x", false},
        {"/etc/evil", true},
        {"//server/share/x", true},
        {"C:/evil.bat", true},
        {"c:x", true},
        {"word\\..\\x", true},
        {"..", true},
        {"../x", true},
        {"word/../../x", true},
        {"word/..", true},
    };
    for (const auto& c : cases) EXPECT_EQ(escapes_folder(c.name), c.escapes) << c.name;
}

TEST(EntryNames, FoldedNamesMeetWhereCaseInsensitiveFileSystemsDo)
{
    EXPECT_EQ(folded_name("OEBPS/Cap1.XHTML"), folded_name("oebps/cap1.xhtml"));
    EXPECT_EQ(folded_name("a\xC3\xB1o"), folded_name("an\xCC\x83o")); // ñ composed and decomposed
    EXPECT_NE(folded_name("a.xhtml"), folded_name("b.xhtml"));
}

} // namespace
} // namespace vorlin
