#include "service/service.h"
#include "service/service_steps.h"

#include "word/docx.h"
#include "word/word_writer.h"
#include "core/utf8.h"

#include <algorithm>
#include <fstream>

namespace vorlin {
namespace {

// Control characters a Word document cannot hold. A form feed (U+000C),
// which PDF-to-text tools put between pages, is a page break.
bool unsupported_control(char32_t c)
{
    return (c <= 0x08) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0xFFFE || c == 0xFFFF;
}

} // namespace

std::u32string read_text_source(const fs::path& source)
{
    if (fs::file_size(source) > MAX_TEXT_INPUT)
        throw ConversionError("Para TXT y MD el límite es 1 MB. Divide el texto en archivos más pequeños.");
    return docx::read_preview(source, MAX_INPUT_BYTES);
}

std::int64_t text_to_word(std::u32string_view text, const Options& options, const CancelPredicate& cancel,
                          const fs::path& target, const char* too_many, const std::vector<int>& headings,
                          const std::vector<Interval>& plain)
{
    for (char32_t c : text)
        if (unsupported_control(c))
            throw ConversionError("El texto contiene caracteres de control no compatibles con el documento.");

    WordWriter writer;
    std::int64_t words = 0;
    // The runs of text[from, to): emphasised words, or as it stands.
    const auto write = [&](std::size_t from, std::size_t to, bool emphasised) {
        const std::u32string_view part = text.substr(from, to - from);
        if (part.empty()) return;
        if (!emphasised) return writer.add_run(part, false);
        for (const Segment& segment : segments(part, options)) {
            writer.add_run(segment.chunk, segment.bold);
            if (segment.bold && static_cast<std::size_t>(++words) > MAX_TEXT_WORDS)
                throw ConversionError(too_many);
        }
    };
    std::size_t start = 0;
    std::size_t next_plain = 0; // the first plain stretch that does not end before this line
    for (std::size_t number = 0;; ++number) {
        const std::size_t newline = text.find(U'\n', start);
        std::size_t end = newline == std::u32string_view::npos ? text.size() : newline;
        check_cancel(cancel);
        writer.add_paragraph(number < headings.size() ? headings[number] : 0);
        if (end > start && text[end - 1] == U'\r') --end;
        while (next_plain < plain.size() && plain[next_plain].end < start) ++next_plain;
        std::size_t at = start;
        for (std::size_t k = next_plain; k < plain.size() && plain[k].start <= end; ++k) {
            const std::size_t from = std::clamp(plain[k].start, at, end), to = std::clamp(plain[k].end, from, end);
            write(at, from, true);
            write(from, to, false);
            at = to;
        }
        write(at, end, true);
        if (newline == std::u32string_view::npos) break;
        start = newline + 1;
    }
    writer.save(target);
    return words;
}

} // namespace vorlin
