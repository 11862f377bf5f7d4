#include "core/service.h"

#include "converters/docx.h"

#include <algorithm>
#include <system_error>

namespace vorlin {

std::string state_label(std::string_view state)
{
    if (state == "warnings") return "Convertido con avisos";
    if (state == "partial") return "Énfasis parcial";
    if (state == "unchanged") return "Sin énfasis aplicable";
    return "Convertido";
}

fs::path validate_source(const fs::path& source)
{
    std::error_code ec;
    const fs::path resolved = fs::canonical(fs::absolute(source, ec), ec);
    const std::string suffix = lower_suffix(resolved);
    if (ec || !fs::is_regular_file(resolved, ec) ||
        std::find(INPUTS.begin(), INPUTS.end(), suffix) == INPUTS.end())
        throw ConversionError("Selecciona un archivo .docx, .pdf, .txt o .md.");
    if (fs::file_size(resolved) > docx::MAX_INPUT_BYTES) throw ConversionError("El archivo supera el límite de 32 MB.");
    return resolved;
}

std::string output_extension(const fs::path& source, std::string_view extension)
{
    if (extension != ORIGINAL) return std::string(extension);
    const std::string suffix = lower_suffix(source);
    return suffix == ".pdf" || suffix == ".docx" ? suffix : ".docx";
}

fs::path available_target(const fs::path& folder, const fs::path& source, std::string_view extension)
{
    const std::string base = source.stem().string() + "_vorlin";
    const std::string suffix(extension);
    const auto taken = [](const fs::path& candidate) {
        std::error_code ec;
        return fs::exists(fs::symlink_status(candidate, ec));
    };
    fs::path candidate = folder / (base + suffix);
    for (unsigned counter = 2; taken(candidate); ++counter)
        candidate = folder / (base + "_" + std::to_string(counter) + suffix);
    return candidate;
}

void publish(const fs::path& output, const fs::path& target, const CancelPredicate& cancel)
{
    check_cancel(cancel);
    std::error_code ec;
    fs::create_hard_link(output, target, ec);
    if (ec == std::errc::file_exists) throw ConversionError("El destino acaba de crearse. Elige otro nombre.");
    if (ec)
        throw ConversionError(
            "No se pudo guardar. Comprueba permisos y usa un disco compatible con enlaces (NTFS/APFS).");
}

} // namespace vorlin
