// Checks the grapheme clusters against the Unicode conformance data shipped
// by Debian's unicode-data package, for the Unicode version ICU implements.

#include "core/emphasis.h"

#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace vorlin {
namespace {

TEST(GraphemeConformance, MatchesGraphemeBreakTest)
{
    std::ifstream in(VORLIN_GRAPHEME_TEST);
    if (!in) GTEST_SKIP() << "GraphemeBreakTest.txt not installed (Debian: unicode-data)";

    std::string header;
    std::getline(in, header);
    char icu_version[U_MAX_VERSION_STRING_LENGTH];
    UVersionInfo unicode;
    u_getUnicodeVersion(unicode);
    u_versionToString(unicode, icu_version);
    std::string wanted = icu_version;
    if (std::count(wanted.begin(), wanted.end(), '.') == 1) wanted += ".0";
    if (header.find("GraphemeBreakTest-" + wanted + ".txt") == std::string::npos)
        GTEST_SKIP() << "conformance data (" << header << ") is not for ICU's Unicode " << wanted;

    int cases = 0;
    for (std::string line; std::getline(in, line);) {
        line = line.substr(0, line.find('#'));
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        std::istringstream tokens(line);
        std::u32string text;
        std::vector<std::size_t> expected;
        for (std::string token; tokens >> token;) {
            if (token == "÷") {
                if (!text.empty()) expected.push_back(text.size());
            } else if (token != "×") {
                text.push_back(static_cast<char32_t>(std::stoul(token, nullptr, 16)));
            }
        }
        ++cases;
        EXPECT_EQ(GRAPHEMES.boundaries(text), expected) << line;
        EXPECT_EQ(GRAPHEMES.count(text), expected.size()) << line;
        if (!expected.empty()) {
            EXPECT_EQ(GRAPHEMES.end_of(text, 1), expected.front()) << line;
        }
    }
    EXPECT_GT(cases, 500);
}

} // namespace
} // namespace vorlin
