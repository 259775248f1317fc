#pragma once
// The command line of tinderbrisk-sim: parsed strictly, so that a typo never runs a different match.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/OptionTable.h"
#include "sim/Runtime/BotLevel.h"
#include "sim/Runtime/Items.h"
#include "tools/match-runner/HeadlessMatch.h"

namespace Tinderbrisk::Tools {

enum class CliCommand { Help, Version, Match, Arena, Replay };

struct CliOptions {
    CliCommand Command = CliCommand::Help;
    uint64_t Seed = 1;
    int32_t Bots = 5;
    Sim::StarterKit Kit = Sim::StarterKit::Warrior;
    std::optional<int32_t> MaxTicks;
    bool Json = false;
    int32_t Matches = 0;
    int32_t Threads = 0;    // 0: one per core
    std::string RecordFile; // match: where to write the record; replay: the record to play
    bool Verify = false;
    YouKind You = YouKind::Normal;
    Sim::BotLevel BotLevel = Sim::BotLevel::Normal;
};

struct CliParse {
    std::optional<CliOptions> Options; // empty when Error is set
    std::string Error;
};

CliParse ParseCli(const std::vector<std::string>& args);
std::string CliUsage();
// The rows ParseCli and CliUsage are made from, in --help's order (for the tests of the docs).
const std::vector<Cli::Option<CliOptions>>& CliOptionTable();

} // namespace Tinderbrisk::Tools
