#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorlin {

// Builds a new Word document from a blank template: A4, Spanish defaults,
// the styles "Normal" and "Heading1" to "Heading6". Paragraphs and runs are
// appended in order.
class WordWriter {
public:
    // Appends an empty paragraph to the end of the body: without properties,
    // or a heading of `heading` 1 to 6.
    void add_paragraph(int heading = 0);
    // Appends a run to the last paragraph. Tabs become w:tab, CR and LF w:br.
    // The text must hold only characters allowed in XML 1.0.
    void add_run(std::u32string_view text, bool bold);

    std::size_t paragraphs() const { return paragraphs_; }

    // Writes the package to a new file; fails if anything exists at `target`.
    void save(const std::filesystem::path& target) const;

private:
    std::string body_;
    std::size_t paragraphs_ = 0;
};

} // namespace vorlin
