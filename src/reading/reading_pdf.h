#pragma once

// The A4 reading PDF made from a prepared Word file: paragraphs, headings,
// bulleted lists and plain tables in embedded DejaVu Sans, with page numbers.
// Layout is our own small flow of blocks onto pages; Pango shapes and breaks
// the lines and Cairo writes the PDF.

#include "core/errors.h"
#include "core/reading_style.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vorlin::reading {

inline constexpr std::string_view FONT = "VorlinSans";
inline constexpr std::string_view PDF_WARNING =
    "PDF de lectura en A4: conserva el énfasis, párrafos, títulos y tablas sencillas. No reproduce la maquetación "
    "de Word, fuentes/colores originales, imágenes, numeración exacta, encabezados ni pies. Las imágenes y objetos "
    "se indican con una nota.";

// Makes the family VorlinSans (the four DejaVu Sans faces of the resources)
// available to the layout, through a private font configuration that sees
// only those files. Any number of calls, from any thread: each thread has
// fonts of its own (Pango's font maps, fontconfig's configurations and
// FreeType's faces are not to be shared between threads), loaded on its
// first call and let go when the thread ends.
void register_fonts();

// True when the regular face maps the code point to a glyph; this decides
// for all four faces.
bool supported(char32_t c);

// Writes the reading PDF of the prepared Word file `source` to `target`, in
// the reading style `look` (sizes, spacing and the page colour).
// Progress runs from 0 to 100 over the laid-out blocks.
void render_pdf(const std::filesystem::path& source, const std::filesystem::path& target,
                const std::string& title = "Documento", const CancelPredicate& cancel = {},
                const ProgressCallback& progress = {}, const ReadingStyle& look = {});

} // namespace vorlin::reading
