/*
 * Extracts the text of a prepared DOCX package into a plain file, and checks that such a package
 * reads back whole. Both functions open the package from its path themselves, so it must be
 * complete on disk before either is called.
 */
#include "core/service_steps.h"

#include "converters/docx.h"
#include "core/paths.h"
#include "core/utf8.h"

#include <cerrno>
#include <fstream>
#include <system_error>

namespace vorlin {

void write_plain_text(const std::filesystem::path& prepared, const std::filesystem::path& target)
{
    const ZipReader archive(prepared);
    const XmlTree tree = parse_xml(archive.read(*archive.find("word/document.xml")));
    std::string text;
    bool first = true;
    for (const xmlNode* p : docx::all_paragraphs(tree.root)) {
        // The line end goes between paragraphs only: none follows the last one, and an empty
        // paragraph still gives an empty line.
        if (!first) text += LINE_END;
        first = false;
        text += encode_utf8(docx::paragraph_text(p));
    }
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing before the check lets a failed final flush count as a write error.
    out.close();
    if (!out)
        throw std::filesystem::filesystem_error("write", target, std::error_code(errno, std::generic_category()));
}

void verify_prepared(const std::filesystem::path& prepared)
{
    try {
        const ZipReader archive(prepared);
        docx::validate_package(archive);
        // Reads each entry to its end and drops the data; an ArchiveError on the way becomes the
        // user message below.
        for (const ZipEntry& entry : archive.entries()) archive.read(entry, [](std::string_view) {});
    } catch (const ArchiveError&) {
        throw ConversionError("No se pudo verificar el documento generado.");
    } catch (const XmlSyntaxError&) {
        throw ConversionError("No se pudo verificar el documento generado.");
    }
}

} // namespace vorlin
