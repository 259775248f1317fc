// The program's command line: what it runs, answers or refuses, read from the one table of options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Prototype/CommandLine.h"

namespace Tinderbrisk::Prototype {
namespace {

namespace Cli = CommandLine;
using Args = std::vector<std::string>;

// Each row compares both results of Read, so a row that runs or answers must also leave the error
// empty. The lists hold no program name: the empty one is the plain start.
TEST(CommandLine, ReadsEachCaseOfTheTable) {
    struct Case {
        Args In;
        Cli::Action Do;
        std::string Error;
    };
    // A refusal names the first thing wrong: an unknown argument as it was typed, or the option
    // with the word for its missing value. In "-shot x.png extra" the option takes x.png, so extra
    // is left over and refused.
    const Case cases[] = {
        {{}, Cli::Action::Run, ""},
        {{"-server", "ws://127.0.0.1:1/ws", "-nettest"}, Cli::Action::Run, ""},
        {{"-shot", "out.png"}, Cli::Action::Run, ""},
        {{"-replay", "a.rec", "-server", "ws://h/ws"}, Cli::Action::Run, ""},
        {{"--help"}, Cli::Action::Help, ""},
        {{"-help"}, Cli::Action::Help, ""},
        {{"-h"}, Cli::Action::Help, ""},
        {{"-bogus", "-help"}, Cli::Action::Help, ""}, // help wins wherever it stands
        {{"--version"}, Cli::Action::Version, ""},
        {{"-bogus"}, Cli::Action::Refuse, "unknown argument -bogus"},
        {{"-shot", "x.png", "extra"}, Cli::Action::Refuse, "unknown argument extra"},
        {{"--server", "ws://h/ws"}, Cli::Action::Refuse, "unknown argument --server"},
        {{"-shot"}, Cli::Action::Refuse, "-shot needs PATH.png"},
        {{"-nettest", "-server"}, Cli::Action::Refuse, "-server needs ADDRESS"},
        {{"-replay"}, Cli::Action::Refuse, "-replay needs FILE"},
    };
    for (const Case& c : cases) {
        const Cli::Reading r = Cli::Read(c.In);
        // The arguments are joined so that a failed row shows which one it was.
        std::string joined;
        for (const auto& a : c.In) joined += a + " ";
        EXPECT_EQ(r.Do, c.Do) << joined;
        EXPECT_EQ(r.Error, c.Error) << joined;
    }
}

// Whatever the table holds: an option with a value is refused without it and taken with it, and its
// value is what the start-up sequence finds.
TEST(CommandLine, EveryOptionWithAValueNeedsItAndGivesItBack) {
    int withValue = 0;
    // The loop walks the program's own table, so a new option is checked here without a new row.
    for (const Cli::Option& o : Cli::Options()) {
        const std::string name(o.Name);
        if (o.Value.empty()) {
            // This asks for "not refused" instead of Run because the options without a value
            // include the ones for help and version, which give other actions.
            EXPECT_NE(Cli::Read({name}).Do, Cli::Action::Refuse) << name;
            continue;
        }
        ++withValue;
        EXPECT_EQ(Cli::Read({name}).Do, Cli::Action::Refuse) << name;
        // The option stands last after a valid flag, so the missing value must be noticed by
        // position, not by the number of arguments.
        EXPECT_EQ(Cli::Read({"-nettest", name}).Do, Cli::Action::Refuse) << name;
        EXPECT_EQ(Cli::Read({name, "v"}).Do, Cli::Action::Run) << name;
        // The value is the argument right after the name, wherever the name stands. With nothing
        // after it the answer is nullopt, not an empty string.
        EXPECT_EQ(Cli::ValueOf({"-nettest", name, "v"}, name), "v") << name;
        EXPECT_EQ(Cli::ValueOf({name}, name), std::nullopt) << name;
    }
    // The count keeps the loop from passing on an empty table. It must change when an option with
    // a value is added or removed.
    EXPECT_EQ(withValue, 4); // -server, -shot, -replay, -join
}

TEST(CommandLine, UsageListsEveryOptionWithItsValue) {
    const std::string usage = Cli::Usage();
    EXPECT_TRUE(usage.starts_with("usage: tinderbrisk "));
    for (const Cli::Option& o : Cli::Options()) {
        // An option may stand in the table without help text; the usage text need not list it.
        if (o.Help.empty()) continue;
        // The leading line break makes the name open a line of its own, so a mention inside
        // another option's help does not count.
        const std::string head = "\n  " + std::string(o.Name) + (o.Value.empty() ? "" : " " + std::string(o.Value));
        EXPECT_NE(usage.find(head), std::string::npos) << o.Name;
    }
    // These two lines also fix the layout: "  -shot PATH.png   " is 19 characters wide, and the
    // second line of help is indented by the same 19.
    EXPECT_NE(usage.find("\n  -shot PATH.png   write the setup screen"), std::string::npos) << usage;
    EXPECT_NE(usage.find("\n                   PATH.png, PATH-fight.png) and quit\n"), std::string::npos) << usage;
}

} // namespace
} // namespace Tinderbrisk::Prototype
