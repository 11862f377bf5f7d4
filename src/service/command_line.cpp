#include "service/command_line.h"

namespace vorlin {
namespace {

// `pattern` with "{arg}" and "{name}" filled in.
std::string worded(std::string_view pattern, std::string_view arg, std::string_view name)
{
    std::string text;
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern.substr(i).starts_with("{arg}")) {
            text += arg;
            i += 5;
        } else if (pattern.substr(i).starts_with("{name}")) {
            text += name;
            i += 6;
        } else {
            text += pattern[i++];
        }
    }
    return text;
}

const OptionSpec& find_long(std::string_view arg, std::string_view name, std::span<const OptionSpec> options,
                            const OptionWording& wording)
{
    for (const OptionSpec& spec : options)
        if (spec.long_name == name) return spec;
    const OptionSpec* found = nullptr;
    if (!name.empty() || wording.empty_name_begins_all) {
        for (const OptionSpec& spec : options) {
            if (spec.long_name.starts_with(name)) {
                if (found) throw UsageError(worded(wording.ambiguous, arg, name));
                found = &spec;
            }
        }
    }
    if (!found) throw UsageError(worded(wording.unknown_long, arg, name));
    return *found;
}

} // namespace

void read_arguments(std::span<const std::string_view> args, std::span<const OptionSpec> options,
                    const OptionWording& wording, const std::function<void(const Argument&)>& take)
{
    bool only_operands = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (only_operands || arg == "-" || !arg.starts_with("-")) {
            take({nullptr, arg});
            continue;
        }
        if (arg == "--") {
            only_operands = true;
            continue;
        }
        const OptionSpec* spec = nullptr;
        bool has_value = false;
        std::string_view value;
        if (arg.starts_with("--")) {
            const std::string_view body = arg.substr(2);
            const auto equals = body.find('=');
            spec = &find_long(arg, body.substr(0, equals), options, wording);
            if (equals != std::string_view::npos) {
                has_value = true;
                value = body.substr(equals + 1);
            }
        } else {
            for (const OptionSpec& each : options) {
                if (each.short_name != 0 && each.short_name == arg[1]) {
                    spec = &each;
                    break;
                }
            }
            if (!spec) throw UsageError(worded(wording.unknown_short, arg, arg.substr(1, 1)));
            if (arg.size() > 2) {
                if (!spec->takes_value) throw UsageError(worded(wording.flag_with_text, arg, arg.substr(1, 1)));
                has_value = true;
                value = arg.substr(2);
            }
        }
        if (spec->takes_value && !has_value) {
            if (i + 1 >= args.size()) throw UsageError(worded(wording.missing_value, arg, spec->long_name));
            value = args[++i];
        } else if (!spec->takes_value && has_value) {
            throw UsageError(worded(wording.unwanted_value, arg, spec->long_name));
        }
        take({spec, value});
    }
}

} // namespace vorlin
