#include "service/service_steps.h"

#include "word/docx.h"
#include "word/face.h"
#include "reading/html.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "core/errors.h"
#include "core/file_descriptor.h"

#include <cerrno>
#include <system_error>

namespace vorlin {
namespace {

// A failed write into the work folder, which is beside the result: a disk
// that refused it is named as the destination's.
[[noreturn]] void throw_errno(int error, const char* what, const std::filesystem::path& path)
{
    const std::filesystem::filesystem_error failure(what, path, std::error_code(error, std::generic_category()));
    if (refused_by_disk(error)) throw DiskRefusal(error, Disk::Destination, failure.what());
    throw failure;
}

// Creates `path` (which must not exist) with `data`; failures carry the
// system's own text, and leave no part of the file.
void write_file(const std::filesystem::path& path, std::string_view data)
{
    FileDescriptor made = open_file(path, FileAccess::CreateNew);
    if (made.fd < 0) throw_errno(errno, "create", path);
    int error = write_bytes(made.fd, data);
    if (const int closed = close_file(made); error == 0) error = closed;
    if (error != 0) {
        remove_file_quietly(path);
        throw_errno(error, "write", path);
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
