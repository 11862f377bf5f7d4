#include "service/service.h"

#include "word/docx.h"

#include <algorithm>
#include <system_error>

namespace vorlin {

std::string state_label(ResultState state)
{
    switch (state) {
    case ResultState::Warnings:
        return "Convertido con avisos";
    case ResultState::Partial:
        return "Énfasis parcial";
    case ResultState::Unchanged:
        return "Sin énfasis aplicable";
    case ResultState::Ok:
        break;
    }
    return "Convertido";
}

std::string admitted_inputs()
{
    std::string list;
    for (std::size_t i = 0; i < INPUTS.size(); ++i) {
        if (i > 0) list += i + 1 == INPUTS.size() ? " o " : ", ";
        list += INPUTS[i];
    }
    return list;
}

fs::path validate_source(const fs::path& source)
{
    std::error_code ec;
    const fs::path resolved = fs::canonical(fs::absolute(source, ec), ec);
    // Nothing there (a broken link included): said so, whatever its suffix.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        throw ConversionError("El archivo no existe.");
    if (ec) throw ConversionError(user_message(std::system_error(ec)), ec.message());
    const std::string suffix = lower_suffix(resolved);
    if (!fs::is_regular_file(resolved, ec) || std::find(INPUTS.begin(), INPUTS.end(), suffix) == INPUTS.end())
        throw ConversionError("Selecciona un archivo " + admitted_inputs() + ".");
    if (fs::file_size(resolved) > MAX_INPUT_BYTES) throw ConversionError("El archivo supera el límite de 32 MB.");
    return resolved;
}

namespace {

// A result without our emphasis keeps its source's format.
std::string restored_extension(const fs::path& source)
{
    const std::string suffix = lower_suffix(source);
    return suffix == ".odt" || suffix == ".fodt" ? suffix : ".epub";
}

} // namespace

std::string output_extension(const fs::path& source, std::string_view extension)
{
    if (extension == WITHOUT_EMPHASIS) return restored_extension(source);
    if (extension != ORIGINAL) return std::string(extension);
    const std::string suffix = lower_suffix(source);
    const bool kept = suffix == ".pdf" || suffix == ".docx" || suffix == ".epub" || suffix == ".odt" || suffix == ".fodt";
    return kept ? suffix : ".docx";
}

namespace {

// The result's name for `source`: `<stem>_vorlin<suffix>`, with `_N` before
// the suffix from the second candidate on.
fs::path vorlin_name(const fs::path& folder, const fs::path& source, std::string_view suffix, unsigned counter = 1)
{
    if (suffix == WITHOUT_EMPHASIS) {
        std::string name = source.stem().string() + "_sin_enfasis";
        if (counter > 1) name += "_" + std::to_string(counter);
        return folder / (name + restored_extension(source));
    }
    std::string name = source.stem().string() + "_vorlin";
    if (counter > 1) name += "_" + std::to_string(counter);
    return folder / (name + std::string(suffix));
}

} // namespace

fs::path available_target(const fs::path& folder, const fs::path& source, std::string_view extension)
{
    const auto taken = [](const fs::path& candidate) {
        std::error_code ec;
        return fs::exists(fs::symlink_status(candidate, ec)) ||
               fs::exists(fs::symlink_status(candidate.parent_path() / claim_file_name(candidate.filename().string()), ec));
    };
    fs::path candidate = vorlin_name(folder, source, extension);
    for (unsigned counter = 2; taken(candidate); ++counter) candidate = vorlin_name(folder, source, extension, counter);
    return candidate;
}

fs::path proposed_target(const fs::path& source, const fs::path& folder, std::string_view extension)
{
    return vorlin_name(folder, source, extension == WITHOUT_EMPHASIS ? extension : output_extension(source, extension));
}

} // namespace vorlin
