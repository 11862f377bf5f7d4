#include "word/docx.h"

#include "core/paths.h"
#include "core/utf8.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <string_view>
#include <system_error>

namespace vorlin::docx {
namespace {

std::string read_head(const std::filesystem::path& path, std::uint64_t size, std::uint64_t wanted)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::filesystem::filesystem_error("open", path, std::error_code(errno, std::generic_category()));
    std::string bytes(static_cast<std::size_t>(std::min(size, wanted)), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) throw std::filesystem::filesystem_error("read", path, std::error_code(errno, std::generic_category()));
    return bytes;
}

std::u32string word_preview(const std::filesystem::path& source, std::size_t limit)
{
    return reading_package(DAMAGED, [&] {
        const AdmittedPackage package = admit_package(source);
        const XmlTree tree = read_document(package.archive);
        if (!is_w(tree.root, "document")) throw ConversionError("Este tipo de DOCX no es compatible.");

        std::u32string text;
        std::size_t total = 0;
        bool first = true;
        for (const xmlNode* p : shown_paragraphs(tree.root)) {
            if (!first) text += U'\n';
            first = false;
            const std::u32string paragraph = paragraph_text(p, UnknownSymbols::replaced);
            text += paragraph;
            total += paragraph.size() + 1;
            if (total >= limit) break;
        }
        if (text.size() > limit) text.resize(limit);
        return text;
    });
}

} // namespace

std::u32string decode_text(std::string_view bytes, std::size_t limit)
{
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    std::u32string out;
    out.reserve(std::min(bytes.size(), limit));
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t i = 0;
    while (i < length && out.size() < limit) {
        UChar32 c = s[i];
        if (c < 0x80) {
            ++i;
            if (c == '\r') {
                if (i < length && s[i] == '\n') ++i;
                c = '\n';
            }
        } else {
            U8_NEXT(s, i, length, c);
            if (c < 0) throw ConversionError("Guarda el documento de texto con codificación UTF-8.");
        }
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

std::u32string read_preview(const std::filesystem::path& source, std::size_t limit)
{
    const std::uint64_t size = std::filesystem::file_size(source);
    if (size > MAX_INPUT_BYTES) throw ConversionError("El archivo supera el límite de 32 MB.");
    if (lower_suffix(source) == ".docx") return word_preview(source, limit);

    // Each code point of the result takes at most four bytes; a byte-order
    // mark and the LF of a final CR LF come on top.
    const std::uint64_t wanted = limit >= MAX_INPUT_BYTES ? size : static_cast<std::uint64_t>(limit) * 4 + 4;
    return decode_text(read_head(source, size, wanted), limit);
}

} // namespace vorlin::docx
