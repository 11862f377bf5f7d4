#pragma once

// The closed sets the engine decides on: how a result ended, how a PDF
// source is handled, when the OCR engine runs, where a PDF word came from.
// Inside the program they are enums; their stated names appear only at the
// edges (the job and cache files, the command line, the window's settings).

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace vorlin {

enum class ResultState { Ok, Warnings, Partial, Unchanged };
enum class PdfMode { Preserve, Reading };
enum class OcrPolicy { Auto, Force, Off };
enum class WordOrigin { Pdf, Ocr };

template <class Enum>
struct StateNames;

template <>
struct StateNames<ResultState> {
    static constexpr std::array<std::pair<ResultState, std::string_view>, 4> names{
        {{ResultState::Ok, "ok"},
         {ResultState::Warnings, "warnings"},
         {ResultState::Partial, "partial"},
         {ResultState::Unchanged, "unchanged"}}};
};

template <>
struct StateNames<PdfMode> {
    static constexpr std::array<std::pair<PdfMode, std::string_view>, 2> names{
        {{PdfMode::Preserve, "preserve"}, {PdfMode::Reading, "reading"}}};
};

template <>
struct StateNames<OcrPolicy> {
    static constexpr std::array<std::pair<OcrPolicy, std::string_view>, 3> names{
        {{OcrPolicy::Auto, "auto"}, {OcrPolicy::Force, "force"}, {OcrPolicy::Off, "off"}}};
};

template <>
struct StateNames<WordOrigin> {
    static constexpr std::array<std::pair<WordOrigin, std::string_view>, 2> names{
        {{WordOrigin::Pdf, "pdf"}, {WordOrigin::Ocr, "ocr"}}};
};

// The stated name of a value; empty for a value outside the enum.
template <class Enum>
constexpr std::string_view name_of(Enum value)
{
    for (const auto& [known, name] : StateNames<Enum>::names)
        if (known == value) return name;
    return {};
}

// The value of a stated name; nothing for any other text.
template <class Enum>
constexpr std::optional<Enum> parse_name(std::string_view name)
{
    for (const auto& [value, known] : StateNames<Enum>::names)
        if (known == name) return value;
    return std::nullopt;
}

// True for the enum's own values (not for one made by a cast from a number).
template <class Enum>
constexpr bool is_known(Enum value)
{
    return !name_of(value).empty();
}

} // namespace vorlin
