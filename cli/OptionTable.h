#pragma once
// One row per command-line option: its name, value placeholder, default, check and target field, the
// error text of a refused value and its --help lines. Each program keeps one table of these; its parser
// looks options up there and its --help is printed from it, so an option, its check and its help cannot
// drift apart. Header-only and standard library only, so that every program may include it (the server
// as well as the tools) without reaching into another layer.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tinderbrisk::Cli {

// Puts a value into the target; false refuses it. Error may be set to a message of its own (one that
// depends on why the value was refused); left empty, the row's Error is used.
template <class Target>
using Setter = std::function<bool(Target&, const std::string& value, std::string& error)>;

template <class Target>
struct Option {
    std::string_view Name;    // "--threads"
    std::string_view Value;   // the placeholder in --help ("N"); empty: a switch that takes no value
    std::string_view Default; // the default as it would be given on the command line; empty: none such
    Setter<Target> Set;       // the check and the target field; empty: the parser handles the option itself
    // What a refused value says, whole ("{}" stands for the value, see ErrorFor), or the part of it that
    // the program's parser puts into a sentence of its own; empty when that sentence needs nothing more.
    std::string_view Error;
    std::string_view Help; // the --help text beside the name, lines separated by '\n'; empty: no row
    unsigned Scope = ~0u;  // a program's own grouping (the subcommands that take the option)
};

template <class Target>
const Option<Target>* Find(const std::vector<Option<Target>>& table, std::string_view name) {
    for (const auto& row : table)
        if (row.Name == name) return &row;
    return nullptr;
}

// The row's error text with the value in place of "{}".
template <class Target>
std::string ErrorFor(const Option<Target>& row, const std::string& value) {
    std::string text(row.Error);
    if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, value);
    return text;
}

// The whole text must be a number within [min, max]: no sign on unsigned types, no spaces, no suffix.
template <class N>
std::optional<N> ParseInteger(const std::string& text, N min, N max) {
    N value{};
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(text.data(), last, value);
    if (text.empty() || ec != std::errc{} || end != last || value < min || value > max) return std::nullopt;
    return value;
}

// A finite decimal number and nothing after it.
inline std::optional<double> ParseDecimal(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Setters for the common kinds of field.

template <class Target, class N, class Field>
Setter<Target> Integer(Field Target::*field, N min, N max) {
    return [=](Target& t, const std::string& v, std::string&) {
        const auto n = ParseInteger<N>(v, min, max);
        if (n) t.*field = *n;
        return n.has_value();
    };
}

// min <= value <= max, or min < value <= max when the lower bound is open.
template <class Target, class Field>
Setter<Target> Decimal(Field Target::*field, double min, double max, bool openBelow = false) {
    return [=](Target& t, const std::string& v, std::string&) {
        const auto f = ParseDecimal(v);
        if (!f || *f > max || *f < min || (openBelow && *f == min)) return false;
        t.*field = *f;
        return true;
    };
}

// Any text, the empty one too unless refused.
template <class Target, class Field>
Setter<Target> Text(Field Target::*field, bool allowEmpty = true) {
    return [=](Target& t, const std::string& v, std::string&) {
        if (v.empty() && !allowEmpty) return false;
        t.*field = v;
        return true;
    };
}

// One more entry of a list that the option may add to again and again.
template <class Target, class Field>
Setter<Target> Append(Field Target::*field) {
    return [=](Target& t, const std::string& v, std::string&) {
        (t.*field).push_back(v);
        return true;
    };
}

template <class Target>
Setter<Target> Switch(bool Target::*field) {
    return [=](Target& t, const std::string&, std::string&) { return t.*field = true; };
}

// The --help rows: "  NAME VALUE" padded to the column, or on a line of its own when it does not fit,
// then the help lines, each further one indented to the column. Rows without help are left out.
template <class Target>
std::string HelpRows(const std::vector<Option<Target>>& table, size_t column) {
    std::string out;
    const std::string indent(column, ' ');
    for (const auto& row : table) {
        if (row.Help.empty()) continue;
        std::string head = "  " + std::string(row.Name);
        if (!row.Value.empty()) head += " " + std::string(row.Value);
        if (head.size() < column) head.resize(column, ' ');
        else head += "\n" + indent;
        out += head;
        for (const char c : row.Help) out += c == '\n' ? "\n" + indent : std::string(1, c);
        out += '\n';
    }
    return out;
}

// The names a document never mentions as an option. A mention is the name not followed by another
// letter, digit or '-' (so "--max-rooms" is not found inside "--max-rooms-per-address"); a manual page's
// "\-" counts as '-'.
template <class Target>
std::vector<std::string> MissingFrom(const std::vector<Option<Target>>& table, std::string document) {
    for (size_t at = 0; (at = document.find("\\-", at)) != std::string::npos;) document.erase(at, 1);
    std::vector<std::string> missing;
    for (const auto& row : table) {
        bool found = false;
        for (size_t at = 0; !found && (at = document.find(row.Name, at)) != std::string::npos; ++at) {
            const size_t after = at + row.Name.size();
            const char next = after < document.size() ? document[after] : ' ';
            const bool longer = (next >= 'a' && next <= 'z') || (next >= '0' && next <= '9') || next == '-';
            const bool inside = at > 0 && document[at - 1] == '-';
            found = !longer && !inside;
        }
        if (!found) missing.emplace_back(row.Name);
    }
    return missing;
}

} // namespace Tinderbrisk::Cli
