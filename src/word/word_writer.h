#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorlin {

// Builds a new Word document from a blank template: A4, Spanish defaults,
// one style ("Normal"). Paragraphs and runs are appended in order.
class WordWriter {
public:
    // Appends an empty paragraph without properties to the end of the body.
    void add_paragraph();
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
