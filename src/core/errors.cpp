#include "core/errors.h"

#include <cerrno>
#include <new>
#include <system_error>

// Where the temporary folder is set, as the user would change it.
#ifdef _WIN32
#define TEMPORARY_VARIABLE "TEMP"
#else
#define TEMPORARY_VARIABLE "TMPDIR"
#endif

namespace vorlin {

Cancelled::Cancelled() : ConversionError(CANCELLED_MESSAGE) {}

namespace {

// The sentence for a write that `disk` refused with `error`.
std::string refusal_message(int error, Disk disk)
{
    const bool read_only = error == EROFS;
    switch (disk) {
    case Disk::Temporary:
        return read_only ? "La carpeta temporal está en un disco de solo lectura: cambia " TEMPORARY_VARIABLE "."
                         : "No queda espacio en el disco de la carpeta temporal: libera espacio o cambia " TEMPORARY_VARIABLE
                           ".";
    case Disk::Report:
        return read_only ? "El disco del informe es de solo lectura: elige otro archivo de informe."
                         : "No queda espacio en el disco del informe: libera espacio o elige otro archivo de informe.";
    case Disk::Destination:
        break;
    }
    return read_only ? "El disco es de solo lectura. Elige otra carpeta de destino."
                     : "No queda espacio en el disco de destino: libera espacio o elige otra carpeta.";
}

} // namespace

DiskRefusal::DiskRefusal(int error, Disk disk, std::string detail, const std::string& before)
    : ConversionError(before.empty() ? refusal_message(error, disk) : before + " " + refusal_message(error, disk),
                      std::move(detail)),
      error_(error), disk_(disk)
{
}

bool refused_by_disk(int error) { return error == ENOSPC || error == EDQUOT || error == EROFS; }

int system_errno(const std::system_error& error)
{
    const std::error_category& category = error.code().category();
    if (category != std::generic_category() && category != std::system_category()) return 0;
    return error.code().value();
}

void rethrow_on_disk(const std::system_error& error, Disk disk)
{
    const int code = system_errno(error);
    if (refused_by_disk(code)) throw DiskRefusal(code, disk, error.what());
    throw;
}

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
