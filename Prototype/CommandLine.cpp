/*
 * Checks the program's arguments against one table and looks up single options in them. Read walks
 * the whole list and chooses between running, help, version and refusal, while ValueOf and Has
 * search the same list by name without consulting the table. Usage prints from that table too, so
 * a row with help text is both accepted and listed.
 */
#include "Prototype/CommandLine.h"

#include <algorithm>
#include <array>

namespace Tinderbrisk::Prototype::CommandLine {

namespace {

// Row order is the usage order. An empty Value makes a switch, and a row with empty Help is
// accepted but not printed.
constexpr std::array<Option, 9> Table{{
    {"-server", "ADDRESS", "the game server for online play: ws://HOST:PORT/ws or wss://HOST[:PORT]/ws"},
    {"-nettest", "", "create a room on the server, print [nettest] OK or FAILED, quit"},
    {"-shot", "PATH.png",
     "write the setup screen, a scripted match and a fight (PATH-setup.png,\nPATH.png, PATH-fight.png) and quit"},
    {"-replay", "FILE", "open a match record in the replay viewer"},
    {"-join", "CODE", "open the join screen of the room with this code (the room's link)"},
    {"--version", "", "print the version and quit"},
    {"--help", "", "show this text"},
    {"-help", "", ""},
    {"-h", "", ""},
}};

const Option* Find(std::string_view name) {
    const auto it = std::find_if(Table.begin(), Table.end(), [&](const Option& o) { return o.Name == name; });
    // The pointer leads into the constant table, so it stays valid for the whole run.
    return it == Table.end() ? nullptr : &*it;
}

bool IsHelp(std::string_view a) { return a == "--help" || a == "-help" || a == "-h"; }

} // namespace

std::span<const Option> Options() { return Table; }

Reading Read(const std::vector<std::string>& args) {
    // Help is sought before anything is checked, so it wins even after an unknown argument or in
    // the place of a value: "-replay --help" shows the help.
    if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return IsHelp(a); }))
        return {Action::Help, {}};
    if (std::find(args.begin(), args.end(), "--version") != args.end()) return {Action::Version, {}};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const Option* o = Find(args[i]);
        if (o == nullptr) return {Action::Refuse, "unknown argument " + args[i]};
        if (o->Value.empty()) continue;
        if (i + 1 == args.size()) return {Action::Refuse, args[i] + " needs " + std::string(o->Value)};
        // Steps over the value so that it is not checked as an option itself: in "-join ABCD",
        // ABCD is never looked up.
        ++i;
    }
    return {Action::Run, {}};
}

std::optional<std::string> ValueOf(const std::vector<std::string>& args, std::string_view name) {
    const auto at = std::find(args.begin(), args.end(), name);
    // A name standing last has nothing after it, which counts the same as an absent one.
    if (at == args.end() || std::next(at) == args.end()) return std::nullopt;
    return *std::next(at);
}

bool Has(const std::vector<std::string>& args, std::string_view name) {
    return std::find(args.begin(), args.end(), name) != args.end();
}

std::string Usage() {
    std::string usage =
        "usage: tinderbrisk [-server ADDRESS] [-nettest | -shot PATH.png | -replay FILE | -join CODE]\n";
    constexpr std::size_t Column = 19;
    for (const Option& o : Table) {
        if (o.Help.empty()) continue; // another spelling of an option listed
        std::string head = "  " + std::string(o.Name);
        if (!o.Value.empty()) head += " " + std::string(o.Value);
        // The longest head, "  -server ADDRESS", has 17 characters, and two spaces bring it to
        // exactly 19. A longer one would push only its own first help line to the right.
        head.resize(std::max(Column, head.size() + 2), ' ');
        std::string_view help = o.Help;
        for (bool first = true;; first = false) {
            const std::size_t nl = help.find('\n');
            usage += (first ? head : std::string(Column, ' ')) + std::string(help.substr(0, nl)) + "\n";
            if (nl == std::string_view::npos) break;
            help.remove_prefix(nl + 1);
        }
    }
    usage +=
        "Environment: TINDERBRISK_WINDOW_SIZE=WIDTHxHEIGHT, TINDERBRISK_FONT_DIR, TINDERBRISK_RENDERER\n"
        "(software or sdl), TINDERBRISK_CA_FILE, SDL_VIDEODRIVER, SDL_AUDIODRIVER; see tinderbrisk(6).\n";
    return usage;
}

} // namespace Tinderbrisk::Prototype::CommandLine
