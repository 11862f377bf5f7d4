#include "service/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlin {
namespace {

constexpr OptionSpec OPTIONS[] = {
    {"salida", 'o', true}, {"silencio", 0, false}, {"sal", 0, false}, {"ayuda", 'h', false}};

// Every sentence names its case, so that each can be told apart.
constexpr OptionWording WORDING{
    .unknown_long = "desconocida {arg} {name}",
    .ambiguous = "ambigua {arg} {name}",
    .unknown_short = "corta {arg} {name}",
    .flag_with_text = "pegada {arg} {name}",
    .missing_value = "falta {arg} {name}",
    .unwanted_value = "sobra {arg} {name}",
};

// The line as read: "=value" after an option's name, "+operand" for an
// operand, or the refusal's sentence.
std::string read(const std::vector<std::string_view>& args, const OptionWording& wording = WORDING)
{
    std::string text;
    try {
        read_arguments(args, OPTIONS, wording, [&](const Argument& argument) {
            text += argument.option ? std::string(argument.option->long_name) + "=" + std::string(argument.value)
                                    : "+" + std::string(argument.value);
            text += " ";
        });
    } catch (const UsageError& error) {
        text += error.what();
    }
    return text;
}

TEST(CommandLine, OptionsOperandsAndRefusals)
{
    struct Case {
        std::vector<std::string_view> args;
        std::string read;
    };
    const Case cases[] = {
        {{"a", "-", "--salida=x", "-oy", "-o", "z", "--", "-h", "--ayuda"},
         "+a +- salida=x salida=y salida=z +-h +--ayuda "},
        {{"--sal"}, "sal= "},           // the whole name wins over the longer one it begins
        {{"--sali", "-"}, "salida=- "}, // a prefix of one; the next argument is its value, whatever it is
        {{"--a", "--h"}, "ayuda= desconocida --h h"},
        {{"--s"}, "ambigua --s s"},
        {{"--s=1"}, "ambigua --s=1 s"},
        {{"-x"}, "corta -x x"},
        {{"-hx"}, "pegada -hx h"},
        {{"--salida"}, "falta --salida salida"},
        {{"-o"}, "falta -o salida"},
        {{"--ayuda="}, "sobra --ayuda= ayuda"},
        {{"--silencio=no"}, "sobra --silencio=no silencio"},
        {{"--=x"}, "desconocida --=x "},
        {{""}, "+ "},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.args), c.read) << c.read;

    // The converter's lines: the empty name begins every option.
    OptionWording every = WORDING;
    every.empty_name_begins_all = true;
    EXPECT_EQ(read({"--=x"}, every), "ambigua --=x ");
}

} // namespace
} // namespace vorlin
