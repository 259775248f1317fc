// The tinderbrisk program's command line: one table of options, read by the program (which answers
// --help and --version and refuses what it does not know before SDL starts) and by the game's start-up
// sequence (which looks the values up). An option with a value takes the next argument, so a value
// cannot be left off by accident for one option and not another.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Tinderbrisk::Prototype::CommandLine {

struct Option {
    std::string_view Name;
    std::string_view Value; // what the option takes, as the usage names it; empty for a switch
    std::string_view Help;  // one or more lines, each after the option's column
};

// Every option the program knows, in the order the usage lists them.
std::span<const Option> Options();

enum class Action { Run, Help, Version, Refuse };
struct Reading {
    Action Do = Action::Run;
    std::string Error; // why the arguments are refused: "unknown option -x", "-shot needs PATH.png"
};

// Reads the arguments after the program's name: --help (or -help, -h) and --version win wherever
// they stand; an argument that is no option, or an option without its value, is refused.
Reading Read(const std::vector<std::string>& args);

// The value after the first `name` in args; none when the option is absent or has no value.
std::optional<std::string> ValueOf(const std::vector<std::string>& args, std::string_view name);
bool Has(const std::vector<std::string>& args, std::string_view name);

// The usage text, made from the table.
std::string Usage();

} // namespace Tinderbrisk::Prototype::CommandLine
