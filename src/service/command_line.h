#pragma once

// The command lines of both programs: the one error that says a line cannot
// run, and the reading of options and operands that the converter and the
// window's start share. Each program keeps its own table of options and its
// own sentences.

#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vorlin {

// A command line that cannot run; what() is the Spanish explanation.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OptionSpec {
    std::string_view long_name;
    char short_name = 0; // 0: none
    bool takes_value = false;
};

// What a program tells its user when its line cannot be read. Each is a
// template in which "{arg}" stands for the argument as typed and "{name}"
// for the option: its long name once found, else the letter or the name
// typed.
struct OptionWording {
    std::string_view unknown_long;   // --name matches no option
    std::string_view ambiguous;      // --name begins more than one
    std::string_view unknown_short;  // -c is no option
    std::string_view flag_with_text; // -cxyz, where -c takes no value
    std::string_view missing_value;  // an option that needs a value ends the line
    std::string_view unwanted_value; // --name=value, where it takes none
    // "--=value": whether the empty name begins every option (ambiguous
    // then) or none (unknown).
    bool empty_name_begins_all = false;
};

// One item of a command line, in its order.
struct Argument {
    const OptionSpec* option = nullptr; // nullptr: an operand
    std::string_view value;             // the option's value, or the operand
};

// Reads the arguments after the program name, handing each to `take` in
// turn (so that what `take` refuses is refused in the line's order).
// Operands are "-", anything that does not begin with "-", and everything
// after "--". A long option may be given by any prefix that begins it alone
// (its whole name always wins), with its value after "=" or as the next
// argument; a short one with its value attached or as the next argument.
// Throws UsageError in `wording`'s words. The values point into `args`.
void read_arguments(std::span<const std::string_view> args, std::span<const OptionSpec> options,
                    const OptionWording& wording, const std::function<void(const Argument&)>& take);

} // namespace vorlin
