/*
 * Parses one small tree and checks that is_w compares both namespace and local name.
 */
#include "word/wordml.h"

#include <gtest/gtest.h>

namespace vorlin {
namespace {

TEST(IsW, MatchesOnlyTheTransitionalNamespace)
{
    const XmlTree tree = parse_xml(
        "<w:p xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<s:p xmlns:s=\"http://purl.oclc.org/ooxml/wordprocessingml/main\"/><p/></w:p>");
    EXPECT_TRUE(is_w(tree.root, "p"));
    EXPECT_FALSE(is_w(tree.root, "r"));
    EXPECT_FALSE(is_w(tree.root->children, "p"));
    // No default xmlns is declared, so the unprefixed p has no namespace.
    EXPECT_FALSE(is_w(tree.root->children->next, "p"));
}

} // namespace
} // namespace vorlin
