#include "odt/face.h"

#include "archive/damage.h"
#include "core/limits.h"
#include "core/paths.h"
#include "odt/package.h"
#include "odt/splice.h"


namespace vorlin::odt {
namespace {

bool collapsible(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r'; }

} // namespace

Admitted admit(const std::filesystem::path& source)
{
    if (lower_suffix(source) == ".fodt") return admit_flat_file(source);
    return admit_package(source);
}

DocumentText text(const std::filesystem::path& source, std::size_t limit, const CancelPredicate& cancel)
{
    std::string xml;
    if (lower_suffix(source) == ".fodt") {
        xml = admit_flat_file(source);
    } else {
        xml = std::move(admit_package(source).content);
    }
    const std::vector<ReadParagraph> paragraphs =
        reading_package(DAMAGED, [&] { return read_paragraphs(xml, cancel); });

    DocumentText result;
    for (const ReadParagraph& paragraph : paragraphs) {
        if (!result.headings.empty()) result.text += U'\n';
        result.headings.push_back(paragraph.level);
        bool space = false;
        const std::size_t start = result.text.size();
        for (const char32_t c : paragraph.text) {
            if (collapsible(c)) {
                space = result.text.size() > start;
                continue;
            }
            if (space) result.text += U' ';
            space = false;
            result.text += c;
        }
        if (result.text.size() >= limit) break;
    }
    if (result.text.size() > limit) result.text.resize(limit);
    return result;
}

std::u32string preview(const std::filesystem::path& source, const CancelPredicate& cancel)
{
    return text(source, PREVIEW_LIMIT, cancel).text;
}

} // namespace vorlin::odt
