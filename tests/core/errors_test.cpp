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

} // namespace
} // namespace vorlin
