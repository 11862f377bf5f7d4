#include "service/service_steps.h"

#include "word/docx.h"
#include "word/face.h"
#include "reading/html.h"
#include "core/paths.h"
#include "core/utf8.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace vorlin {
namespace {

[[noreturn]] void throw_errno(const char* what, const std::filesystem::path& path)
{
    throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// Creates `path` (which must not exist) with `data`; failures carry the system's own text.
void write_file(const std::filesystem::path& path, std::string_view data)
{
    std::FILE* file = std::fopen(path.c_str(), "wbx");
    if (!file) throw_errno("create", path);
    const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    const int write_error = errno;
    if (std::fclose(file) != 0) throw_errno("write", path);
    if (!written) {
        errno = write_error;
        throw_errno("write", path);
    }
}

std::string with_line_ends(const std::string& text)
{
    if (std::string_view(LINE_END) == "\n") return text;
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            out += LINE_END;
        else
            out += c;
    }
    return out;
}

} // namespace

void write_plain_text(const std::filesystem::path& prepared, const std::filesystem::path& target)
{
    // Every line feed, between paragraphs or from a break inside one, is
    // written as the platform's line end.
    write_file(target, with_line_ends(encode_utf8(docx::text(prepared).text)));
}

void write_html(const std::filesystem::path& prepared, const std::filesystem::path& target, const ReadingStyle& look)
{
    write_file(target, with_line_ends(html::render_docx(prepared, look)));
}

void verify_prepared(const std::filesystem::path& prepared)
{
    reading_package("No se pudo verificar el documento generado.", [&] {
        const ZipReader archive(prepared);
        docx::validate_package(archive, docx::Admission::result);
        for (const ZipEntry& entry : archive.entries()) archive.read(entry, [](std::string_view) {});
    });
}

} // namespace vorlin
