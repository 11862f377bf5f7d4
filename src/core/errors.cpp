#include "core/errors.h"

#include <cerrno>
#include <new>
#include <system_error>

namespace vorlin {

Cancelled::Cancelled() : ConversionError(CANCELLED_MESSAGE) {}

namespace {

// The cause of a system error, said as a user would understand it.
const char* system_message(const std::error_code& code)
{
    if (code.category() != std::generic_category() && code.category() != std::system_category())
        return "No se pudo leer o guardar el archivo por un error del sistema.";
    switch (code.value()) {
    case EACCES:
    case EPERM:
        return "No hay permiso para usar el archivo o la carpeta. Comprueba los permisos.";
    case ENOSPC:
    case EDQUOT:
        return "No queda espacio en el disco. Libera espacio o elige otra carpeta.";
    case EROFS:
        return "El disco es de solo lectura. Elige otra carpeta de destino.";
    case ENOENT:
    case ENOTDIR:
        return "No se encontró el archivo o la carpeta. Puede que se haya movido o borrado.";
    case ENAMETOOLONG:
        return "El nombre o la ruta del archivo es demasiado largo.";
    case EIO:
        return "Error de lectura o escritura en el disco. Comprueba el dispositivo.";
    default:
        return "No se pudo leer o guardar el archivo por un error del sistema.";
    }
}

} // namespace

std::string user_message(const std::exception& error)
{
    if (dynamic_cast<const ConversionError*>(&error) || dynamic_cast<const InvalidArgument*>(&error))
        return error.what();
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) return system_message(system->code());
    if (dynamic_cast<const std::bad_alloc*>(&error)) return "No hay memoria suficiente para procesar el documento.";
    return UNEXPECTED;
}

void check_cancel(const CancelPredicate& cancel)
{
    if (cancel && cancel()) throw Cancelled();
}

} // namespace vorlin
