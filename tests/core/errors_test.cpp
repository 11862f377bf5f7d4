#include "core/errors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

namespace vorlin {
namespace {

namespace fs = std::filesystem;

fs::filesystem_error system_failure(int code)
{
    return fs::filesystem_error("create work folder", "/datos/x", std::error_code(code, std::generic_category()));
}

TEST(UserMessage, NoLibraryTextReachesTheUser)
{
    const struct {
        const char* name;
        std::exception_ptr error;
        std::string message;
    } cases[] = {
        {"our own sentence", std::make_exception_ptr(ConversionError("El PDF está cifrado.")), "El PDF está cifrado."},
        {"cancelled", std::make_exception_ptr(Cancelled()), CANCELLED_MESSAGE},
        {"option out of range", std::make_exception_ptr(InvalidArgument("El porcentaje debe estar entre 20 y 70.")),
         "El porcentaje debe estar entre 20 y 70."},
        {"no permission", std::make_exception_ptr(system_failure(EACCES)),
         "No hay permiso para usar el archivo o la carpeta. Comprueba los permisos."},
        {"disk full", std::make_exception_ptr(system_failure(ENOSPC)),
         "No queda espacio en el disco. Libera espacio o elige otra carpeta."},
        {"read-only medium", std::make_exception_ptr(system_failure(EROFS)),
         "El disco es de solo lectura. Elige otra carpeta de destino."},
        {"gone", std::make_exception_ptr(system_failure(ENOENT)),
         "No se encontró el archivo o la carpeta. Puede que se haya movido o borrado."},
        {"any other system error", std::make_exception_ptr(system_failure(EBUSY)),
         "No se pudo leer o guardar el archivo por un error del sistema."},
        {"memory", std::make_exception_ptr(std::bad_alloc()), "No hay memoria suficiente para procesar el documento."},
        {"a library's own failure", std::make_exception_ptr(std::runtime_error("json.exception.parse_error.101")),
         UNEXPECTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& error) {
            EXPECT_EQ(user_message(error), c.message);
        }
    }
}

// A write that a disk refused is told by that disk; any other failure
// leaves on_disk as it came.
TEST(OnDisk, ADiskThatRefusesAWriteIsNamed)
{
    const struct {
        const char* name;
        std::exception_ptr error;
        Disk disk;
        std::string message; // empty: not a refusal, rethrown as it was
    } cases[] = {
        {"full destination", std::make_exception_ptr(system_failure(ENOSPC)), Disk::Destination,
         "No queda espacio en el disco de destino: libera espacio o elige otra carpeta."},
        {"quota at the destination", std::make_exception_ptr(system_failure(EDQUOT)), Disk::Destination,
         "No queda espacio en el disco de destino: libera espacio o elige otra carpeta."},
        {"full temporary folder", std::make_exception_ptr(system_failure(ENOSPC)), Disk::Temporary,
         "No queda espacio en el disco de la carpeta temporal: libera espacio o cambia TMPDIR."},
        {"read-only destination", std::make_exception_ptr(system_failure(EROFS)), Disk::Destination,
         "El disco es de solo lectura. Elige otra carpeta de destino."},
        {"read-only temporary folder", std::make_exception_ptr(system_failure(EROFS)), Disk::Temporary,
         "La carpeta temporal está en un disco de solo lectura: cambia TMPDIR."},
        {"full report disk", std::make_exception_ptr(system_failure(ENOSPC)), Disk::Report,
         "No queda espacio en el disco del informe: libera espacio o elige otro archivo de informe."},
        {"read-only report disk", std::make_exception_ptr(system_failure(EROFS)), Disk::Report,
         "El disco del informe es de solo lectura: elige otro archivo de informe."},
        {"the device failed", std::make_exception_ptr(system_failure(EIO)), Disk::Destination, ""},
        {"no permission", std::make_exception_ptr(system_failure(EACCES)), Disk::Temporary, ""},
        {"a refusal of another category",
         std::make_exception_ptr(std::system_error(ENOSPC, std::iostream_category())), Disk::Destination, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            on_disk(c.disk, [&] { std::rethrow_exception(c.error); });
            ADD_FAILURE() << "nothing thrown";
        } catch (const DiskRefusal& refusal) {
            EXPECT_EQ(refusal.what(), c.message);
            EXPECT_EQ(refusal.disk(), c.disk);
            EXPECT_NE(refusal.detail().find("/datos/x"), std::string::npos) << "the system's text is kept";
        } catch (const std::system_error& error) {
            EXPECT_TRUE(c.message.empty()) << error.what();
            try {
                std::rethrow_exception(c.error);
            } catch (const std::system_error& original) {
                EXPECT_EQ(error.code(), original.code());
            }
        }
    }
    // A sentence of our own, even one naming another disk, goes through.
    try {
        on_disk(Disk::Destination, [] { throw DiskRefusal(ENOSPC, Disk::Temporary, "tmp", "No se puede escribir."); });
    } catch (const DiskRefusal& refusal) {
        EXPECT_EQ(refusal.disk(), Disk::Temporary);
        EXPECT_STREQ(refusal.what(),
                     "No se puede escribir. No queda espacio en el disco de la carpeta temporal: libera espacio o "
                     "cambia TMPDIR.");
    }
}

} // namespace
} // namespace vorlin
