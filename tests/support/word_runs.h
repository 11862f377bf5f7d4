#pragma once

// A Word file as the tests read it back: paragraphs of runs, bold as Word
// reads it.

#include "archive/xml.h"
#include "word/wordml.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace vorlin::test {

struct WordRun {
    std::string text;
    bool bold;
    friend bool operator==(const WordRun&, const WordRun&) = default;
    friend void PrintTo(const WordRun& run, std::ostream* os)
    {
        *os << (run.bold ? "**" : "") << run.text << (run.bold ? "**" : "");
    }
};
using Paragraphs = std::vector<std::vector<WordRun>>;

// Bold as Word reads it: a w:b among the run's properties that is not
// switched off (w:val "0", "false", "off" or "none").
bool is_bold(const xmlNode* run);

// Every paragraph of the main document, in order, as runs: w:t text, w:tab
// as "\t", w:br as "\n" (a page break as "\f").
Paragraphs read_runs(const std::filesystem::path& docx);

} // namespace vorlin::test
