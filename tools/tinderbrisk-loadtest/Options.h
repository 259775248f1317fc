#pragma once
// The command line of tinderbrisk-loadtest, from one table of options (see Options.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/OptionTable.h"
#include "tools/tinderbrisk-loadtest/Players.h"

namespace Tinderbrisk::LoadTest {

struct Options {
    std::string ServerBinary;
    std::string ConnectHost;
    uint16_t ConnectPort = 0;
    int Pid = 0;
    int ServerThreads = 2;
    int Rooms = 500;
    int Players = 4;
    int Bots = 4;
    std::string BotLevel; // as the settings carry it: empty for Normal
    int Clock = 1;
    int ClientThreads = 4;
    double Warmup = 3;
    double Duration = 20;
    double RampTimeout = 60;
    bool Check = false;
    Pace Pacing = Pace::Plain;
    std::optional<double> PlanScale;
    std::vector<std::string> ServerArgs;
    int SourceAddresses = 1;
    bool Deflate = false;
    bool Delta = false;
    uint64_t Seed = 1;
    std::string JsonOut;
    std::vector<std::string> Merge;
    std::string JoinHost;
    uint16_t JoinPort = 0;
    bool Rejoin = false;
    bool Poll = false;
    std::string OutageLog;
    bool DataFile = false; // the started server keeps a fresh data file instead of --data none
    int RestartSignal = 0; // after the measured window, stop the started server so and start it again
    double ResumeTimeout = 60;
    // The admin ports of a cluster's nodes, whose tick counts add up to the run's.
    std::vector<std::pair<std::string, uint16_t>> MetricsFrom;
};

struct ParsedArgs {
    std::optional<Options> Parsed; // empty when Help, Version or Error
    bool Help = false;             // --help came before anything wrong: print the usage, exit 0
    bool Version = false;
    std::string Error; // one line
};

ParsedArgs ParseArgs(const std::vector<std::string>& args);
std::string UsageText();
// The rows ParseArgs and UsageText are made from, in --help's order (for the tests of the docs).
const std::vector<Cli::Option<Options>>& OptionTable();

// The started server's arguments beyond the ones that put it on a free loopback port.
std::vector<std::string> ServerArguments(const Options& o);

// The CPUs this process may run on (a taskset narrows them).
int UsableCpus();

} // namespace Tinderbrisk::LoadTest
