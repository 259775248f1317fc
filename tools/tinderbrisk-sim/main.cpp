// tinderbrisk-sim: headless matches, their records and replays, and the bot arena.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "generated/TinderbriskVersion.h"
#include "sim/Runtime/MatchRecord.h"
#include "sim/Runtime/WorldDigest.h"
#include "tools/match-runner/HeadlessMatch.h"
#include "tools/tinderbrisk-sim/Arena.h"
#include "tools/tinderbrisk-sim/Cli.h"
#include "tools/tinderbrisk-sim/MatchReport.h"

using namespace Tinderbrisk::Tools;
namespace Sim = Tinderbrisk::Sim;

namespace {

// Redraws one line on stderr, leaving stdout to the results. The bar is 40 characters wide: 25 of
// 100 gives 25 * 40 / 100 = 10 '#' and 30 '.'. A total of 0 shows a full bar and avoids dividing
// by zero; the line break comes only once done reaches total.
void DrawProgress(int64_t done, int64_t total) {
    constexpr int Width = 40;
    const int filled = total > 0 ? static_cast<int>(done * Width / total) : Width;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(Width, '.');
    std::fprintf(stderr, "\r[%s] %lld/%lld", bar.c_str(), static_cast<long long>(done), static_cast<long long>(total));
    if (done >= total) std::fprintf(stderr, "\n");
    std::fflush(stderr);
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing before the test matters: buffered bytes may reach the disk only now, and a failure
    // then, on a full disk for instance, shows in the stream state.
    file.close();
    if (file) return true;
    std::cerr << "tinderbrisk-sim: cannot write the record to " << path << ": " << std::strerror(errno) << "\n";
    return false;
}

// At most one byte more than a record may hold, so that a huge file is refused without reading it all.
std::optional<std::string> ReadBounded(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::cerr << "tinderbrisk-sim: cannot read " << path << ": " << std::strerror(errno) << "\n";
        return std::nullopt;
    }
    std::string text(Sim::MatchRecord::MaxBytes + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Only bad() counts as an error. A file shorter than the buffer sets the end and fail bits in
    // the normal course, and gcount below tells how much was read.
    if (file.bad()) {
        std::cerr << "tinderbrisk-sim: cannot read " << path << "\n";
        return std::nullopt;
    }
    text.resize(static_cast<size_t>(file.gcount()));
    return text;
}

// 0 when the record replays as it was recorded, 1 when it does not, 2 when it cannot be read.
int Replay(const CliOptions& o) {
    const auto text = ReadBounded(o.RecordFile);
    if (!text) return 2;
    const Sim::RecordRead parsed = Sim::ReadRecord(*text);
    if (!parsed.Record) {
        std::cerr << "tinderbrisk-sim: " << o.RecordFile << ": " << parsed.Error << "\n";
        return 2;
    }
    // A warning is only printed; the replay goes on and the exit status does not change.
    if (!parsed.Warning.empty()) std::cerr << "tinderbrisk-sim: " << o.RecordFile << ": " << parsed.Warning << "\n";
    const Sim::MatchRecord& record = *parsed.Record;
    Sim::RecordReplay replay(record);
    // Handed to the report function, which decides when to play. The result can be checked only
    // after that call has returned.
    const auto play = [&replay] { replay.PlayToEnd(); };
    if (o.Json) ReportJson(replay.GetWorld(), play, std::cout);
    else ReportText(replay.GetWorld(), play, record.Heroes, std::cout);
    // Pushes the report out before anything goes to stderr, so the verdict follows it when both
    // share a terminal.
    std::cout.flush();
    if (const std::string mismatch = replay.CheckResult(); !mismatch.empty()) {
        std::cerr << "tinderbrisk-sim: " << o.RecordFile << ": " << mismatch << "\n";
        return 1;
    }
    // Without --verify a record that holds no result still exits 0 here, as there was nothing to
    // disagree with.
    if (o.Verify && !record.Result) {
        std::cerr << "tinderbrisk-sim: " << o.RecordFile
                  << ": the record has no result to check (it stops before the match ends)\n";
        return 1;
    }
    // Result can be dereferenced: the check above has already returned when --verify met a record
    // without one.
    if (o.Verify)
        std::cerr << "tinderbrisk-sim: " << o.RecordFile << ": verified, " << record.Result->Ticks << " ticks, digest "
                  << Sim::DigestHex(record.Result->Digest) << "\n";
    // The stream stays failed after a write error, so a report that did not get out in full exits
    // 1.
    return std::cout ? 0 : 1;
}

} // namespace

// Exits 2 for a command line that was refused, with the reason and the usage on stderr.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const CliParse parsed = ParseCli(args);
    if (!parsed.Options) {
        std::cerr << "tinderbrisk-sim: " << parsed.Error << "\n" << CliUsage();
        return 2;
    }
    const CliOptions& o = *parsed.Options;
    // Must come before the first output on the standard streams; the refusal path above has
    // already returned.
    std::ios::sync_with_stdio(false);

    switch (o.Command) {
        case CliCommand::Help: std::cout << CliUsage(); return 0;
        case CliCommand::Version: std::cout << Tinderbrisk::VersionLine("tinderbrisk-sim") << "\n"; return 0;
        case CliCommand::Match: {
            HeadlessMatch match({o.Seed, o.Bots, o.Kit, o.MaxTicks, o.You, o.BotLevel});
            // Recording is started before the report plays the match. Record() is dereferenced
            // below under the same condition.
            if (!o.RecordFile.empty()) match.StartRecording();
            if (o.Json) RunMatchJson(match, std::cout);
            else RunMatchText(match, std::cout);
            std::cout.flush();
            // The report is already out at this point; a record that cannot be written still turns
            // the exit status into 1.
            if (!o.RecordFile.empty() && !WriteFile(o.RecordFile, Sim::WriteRecord(*match.Record()))) return 1;
            return std::cout ? 0 : 1;
        }
        case CliCommand::Replay: return Replay(o);
        case CliCommand::Arena: {
            ArenaOptions a;
            a.Matches = o.Matches;
            a.Seed = o.Seed;
            a.Bots = o.Bots;
            a.You = o.You;
            a.BotLevel = o.BotLevel;
            // The library may answer 0 when it cannot tell the number of cores; one thread is used
            // then.
            const unsigned cores = std::thread::hardware_concurrency();
            a.Threads = o.Threads > 0 ? o.Threads : static_cast<int32_t>(cores > 0 ? cores : 1);
            // The bar is drawn only on a terminal. When stderr is redirected an empty function is
            // passed, which keeps carriage returns out of log files.
            const bool terminal = ::isatty(STDERR_FILENO) == 1;
            const ArenaResult r = RunArena(a, terminal ? DrawProgress : std::function<void(int64_t, int64_t)>{});
            PrintArena(a, r, std::cout);
            std::cout.flush();
            return std::cout ? 0 : 1;
        }
    }
    // Each CliCommand case returns by itself, so this is reached only with a value outside the
    // enum.
    return 1;
}
