// tinderbrisk-sim: headless matches and the bot arena.

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "Arena.h"
#include "Cli.h"
#include "HeadlessMatch.h"
#include "MatchReport.h"

using namespace Tinderbrisk::Tools;

namespace {

void DrawProgress(int64_t done, int64_t total) {
    constexpr int Width = 40;
    const int filled = total > 0 ? static_cast<int>(done * Width / total) : Width;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(Width, '.');
    std::fprintf(stderr, "\r[%s] %lld/%lld", bar.c_str(), static_cast<long long>(done), static_cast<long long>(total));
    if (done >= total) std::fprintf(stderr, "\n");
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const CliParse parsed = ParseCli(args);
    if (!parsed.Options) {
        std::cerr << "tinderbrisk-sim: " << parsed.Error << "\n" << CliUsage();
        return 2;
    }
    const CliOptions& o = *parsed.Options;
    std::ios::sync_with_stdio(false);

    switch (o.Command) {
        case CliCommand::Help: std::cout << CliUsage(); return 0;
        case CliCommand::Match: {
            HeadlessMatch match({o.Seed, o.Bots, o.Kit, o.MaxTicks});
            if (o.Json) RunMatchJson(match, std::cout);
            else RunMatchText(match, std::cout);
            std::cout.flush();
            return std::cout ? 0 : 1;
        }
        case CliCommand::Arena: {
            ArenaOptions a;
            a.Matches = o.Matches;
            a.Seed = o.Seed;
            a.Bots = o.Bots;
            const unsigned cores = std::thread::hardware_concurrency();
            a.Threads = o.Threads > 0 ? o.Threads : static_cast<int32_t>(cores > 0 ? cores : 1);
            const bool terminal = ::isatty(STDERR_FILENO) == 1;
            const ArenaResult r = RunArena(a, terminal ? DrawProgress : std::function<void(int64_t, int64_t)>{});
            PrintArena(a, r, std::cout);
            std::cout.flush();
            return std::cout ? 0 : 1;
        }
    }
    return 1;
}
