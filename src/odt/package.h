#pragma once

// OpenDocument text: the admission guard in front of every route, for the
// zipped package (.odt) and the flat XML file (.fodt).

#include "archive/admission.h"
#include "archive/zip.h"
#include "archive/zip_records.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vorlin::odt {

inline constexpr std::string_view TEXT_TYPE = "application/vnd.oasis.opendocument.text";
inline constexpr std::string_view TEMPLATE_TYPE = "application/vnd.oasis.opendocument.text-template";
inline constexpr std::string_view MASTER_TYPE = "application/vnd.oasis.opendocument.text-master";

inline constexpr const char* DAMAGED = "El documento OpenDocument está dañado o no es compatible.";
inline constexpr const char* PASSWORD = "El documento está protegido con contraseña. Guarda una copia sin contraseña.";
inline constexpr const char* MACROS = "No se admiten documentos con macros o firmas digitales.";
inline constexpr const char* TEMPLATE =
    "No se admiten plantillas de OpenDocument (.ott). Guarda un documento a partir de ella como .odt.";
inline constexpr const char* MASTER =
    "No se admiten documentos maestros de OpenDocument. Convierte cada documento que reúne.";
inline constexpr const char* NOT_TEXT = "El archivo no es un documento de texto OpenDocument (.odt).";

// An admitted package: its archive, the records that are copied and the
// open source they are copied from.
struct Package : AdmittedPackage {
    explicit Package(AdmittedPackage admitted) : AdmittedPackage(std::move(admitted)) {}
    bool sound_mimetype = false; // first, stored, no extra field, exact text
    std::string content, styles; // content.xml and styles.xml as admission read them
};

// Admits the OpenDocument text package at `source` and returns it. The ZIP
// layer is every package's (admit_archive, with the OpenDocument sentences:
// entries, encryption, unpacked size, records that point into each other or
// are not the entries, bytes around the archive, names that are no UTF-8,
// leave the folder or repeat after NFC and case folding), then XML parts of
// 16 MB (MAX_XML; content.xml and styles.xml of a package of ours, whose
// content.xml holds our record, MAX_GROWN_OFFICE, as our spans made them
// grow); then
// the mimetype entry (anywhere, stored or not) must name a text document,
// the manifest must encrypt nothing, and there must be no signature and no
// macro: a Basic module with code, a Scripts/ folder, or event listeners
// in the content or styles. content.xml and styles.xml must be there; their
// bytes come with the package.
// Throws ConversionError with the user's message; nothing is written.
Package admit_package(const std::filesystem::path& source);

// Admits the flat OpenDocument text file `bytes` (an office:document of
// the text type) with the same refusals inside the XML.
void admit_flat(std::string_view bytes);

// Reads the flat file at `source` (at most 32 MB) and admits it; returns
// its bytes.
std::string admit_flat_file(const std::filesystem::path& source);

} // namespace vorlin::odt
