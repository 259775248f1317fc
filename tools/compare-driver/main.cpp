// tinderbrisk-compare-driver: plays the same scripted matches against two tinderbrisk-server builds and
// compares every message each client received, byte for byte but for what is random per run (see
// MatchRun.h). Run by tools/compare-builds.sh; the same binary twice checks that the script is
// deterministic.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/testsupport/ServerProcess.h"
#include "tools/compare-driver/MatchRun.h"
#include "tools/compare-driver/Scenario.h"

using namespace Tinderbrisk::Compare;
using Tinderbrisk::Server::Testing::ServerProcess;

namespace {

struct Options {
    std::string ServerA, ServerB;
    // Jobs of 0 stands for one per core; ParseArgs puts the real number in.
    int32_t First = 0, Matches = 280, Seeds = 8, Jobs = 0;
    // Kept as text, since it is handed to the servers as it was typed.
    std::string PlanScale = "0.3";
    bool Verbose = false;
    bool DeltaB = false; // B's clients ask for deltas
    std::string Dump;    // a folder for each match's transcripts of A
};

// The defaults named here repeat those in Options, so the two have to change together.
const char* const UsageText =
    "usage: tinderbrisk-compare-driver --server-a BIN --server-b BIN [options]\n"
    "  --matches N     scripted matches to play on each (default 280)\n"
    "  --first K       number of the first match (default 0)\n"
    "  --seeds S       server pairs, each with a match seed of its own (default 8)\n"
    "  -j N            matches played at once (default: one per core)\n"
    "  --plan-scale F  the servers' plan times, scaled (default 0.3)\n"
    "  --verbose       a line for each match\n"
    "  --dump DIR      write what each client of A received in each match to DIR/match-N.txt\n"
    "  --delta-b       B's clients ask for state deltas and keep each as the whole state it gives\n"
    "                  (the same server twice: deltas must give exactly the whole states)\n"
    "Exit 0 when every message agrees, 1 on a difference or a match that could not be played, 2 on\n"
    "bad options, 3 when the machine was too slow to keep the ticks off the plan clock.\n";

// Fills o from the command line and returns false when the usage text should be shown. An option
// that needs a value but stands last fails its hasValue test and ends in the final else, like an
// unknown one.
bool ParseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--verbose") {
            o.Verbose = true;
        } else if (a == "--delta-b") {
            o.DeltaB = true;
        } else if (a == "--server-a" && hasValue) {
            o.ServerA = argv[++i];
        } else if (a == "--server-b" && hasValue) {
            o.ServerB = argv[++i];
        } else if (a == "--matches" && hasValue) {
            // atoi gives 0 for text that is no number, which the check at the end refuses for
            // Matches and Seeds.
            o.Matches = std::atoi(argv[++i]);
        } else if (a == "--first" && hasValue) {
            o.First = std::atoi(argv[++i]);
        } else if (a == "--seeds" && hasValue) {
            o.Seeds = std::atoi(argv[++i]);
        } else if (a == "-j" && hasValue) {
            o.Jobs = std::atoi(argv[++i]);
        } else if (a == "--plan-scale" && hasValue) {
            o.PlanScale = argv[++i];
        } else if (a == "--dump" && hasValue) {
            o.Dump = argv[++i];
        } else {
            return false;
        }
    }
    // hardware_concurrency may return 0 when the count is unknown; the max still leaves one
    // worker.
    if (o.Jobs <= 0) o.Jobs = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    return !o.ServerA.empty() && !o.ServerB.empty() && o.Matches > 0 && o.First >= 0 && o.Seeds > 0;
}

// Both servers of a pair get the same list, and so the same match seed, without which their
// matches could not be compared. Group 2, for example, gets 1000 + 15838 = 16838.
std::vector<std::string> ServerArgs(const Options& o, int32_t group) {
    // Every room from one address, many at once: the per-address budgets are off.
    return {"--threads",
            "2",
            "--log-level",
            "warn",
            "--web-root",
            "",
            "--plan-scale",
            o.PlanScale,
            "--match-seed",
            std::to_string(1000 + 7919 * group),
            "--max-rooms-per-address",
            "0",
            "--max-creates-per-minute",
            "0",
            "--max-connections-per-address",
            "0"};
}

// The first byte where a and b differ, with some text around it.
std::string Around(const std::string& a, size_t at) {
    // Starts up to 120 bytes before the difference and shows at most 360. With at = 500 that is
    // bytes 380 to 739, with dots on each side where text was left out.
    const size_t from = at > 120 ? at - 120 : 0;
    return (from ? "..." : "") + a.substr(from, 360) + (from + 360 < a.size() ? "..." : "");
}

// Walks both lists to the longer one's end, so a message missing from the tail of either is
// reported too. An empty result means they agree.
std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i >= a.size()) return "message " + std::to_string(i) + ": only B has it:\n  B: " + Around(b[i], 0);
        if (i >= b.size()) return "message " + std::to_string(i) + ": only A has it:\n  A: " + Around(a[i], 0);
        if (a[i] == b[i]) continue;
        // When one message is the beginning of the other, the scan stops at the shorter one's
        // length, and that is the byte reported.
        size_t at = 0;
        while (at < a[i].size() && at < b[i].size() && a[i][at] == b[i][at]) ++at;
        return "message " + std::to_string(i) + ", byte " + std::to_string(at) + ":\n  A: " + Around(a[i], at) +
               "\n  B: " + Around(b[i], at);
    }
    return {};
}

// Empty when the two agree; else where they first part.
std::string Compare(const MatchResult& a, const MatchResult& b) {
    // Indexes b by a's seats, so b must have at least as many; PlayOne calls this only for two
    // runs of one Scenario that ended without an error.
    for (size_t s = 0; s < a.Seats.size(); ++s) {
        const std::string seat = "seat " + std::to_string(s) + ", ";
        // Lobbies are kept in a list apart from the other messages, so a difference there is named
        // as a lobby one and reported before the rest of that seat.
        if (auto d = FirstDifference(a.Seats[s].Lobbies, b.Seats[s].Lobbies); !d.empty()) return seat + "lobby " + d;
        if (auto d = FirstDifference(a.Seats[s].Messages, b.Seats[s].Messages); !d.empty()) return seat + d;
    }
    return {};
}

// Shared by the workers. PlayOne changes it only under Mutex; main sizes Digests before the
// workers start and reads the totals after they are joined, and so needs no lock.
struct Totals {
    std::mutex Mutex;
    int64_t Messages = 0;
    int32_t Played = 0, Failed = 0, Slow = 0, Again = 0;
    MatchResult Exercised; // its counters summed
    // One slot per match, so the combined digest does not depend on the order in which matches
    // finish.
    std::vector<uint64_t> Digests;
};

// Writes what was received even when the match ended in an error, with the error above it. Binary
// mode keeps line ends from being translated, so the messages stand in the file byte for byte.
void WriteDump(const std::string& folder, const Scenario& s, const MatchResult& r) {
    std::ofstream out(folder + "/match-" + std::to_string(s.Index) + ".txt", std::ios::binary);
    out << Describe(s) << "\n";
    if (!r.Error.empty()) out << "error: " << r.Error << "\n";
    for (size_t i = 0; i < r.Seats.size(); ++i) {
        out << "## seat " << i << " lobbies\n";
        for (const auto& m : r.Seats[i].Lobbies) out << m << "\n";
        out << "## seat " << i << " messages\n";
        for (const auto& m : r.Seats[i].Messages) out << m << "\n";
    }
}

// Plays one scripted match on both servers, compares the two results and adds them to totals.
// Playing and comparing happen outside the lock, so workers wait for each other only while they
// count and print.
void PlayOne(const Options& o, int32_t index, uint16_t portA, uint16_t portB, Totals& totals) {
    const Scenario s = MakeScenario(index);
    MatchResult a, b;
    // A match whose answers came too late may have had a tick end on the plan clock: played again.
    int attempts = 0;
    // Both sides are played again even if just one was slow. After a third slow attempt the last
    // results are compared all the same, and the match is counted in Slow.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ++attempts;
        a = PlayMatch(s, portA);
        b = PlayMatch(s, portB, o.DeltaB);
        if (!a.Slow && !b.Slow) break;
    }
    if (!o.Dump.empty()) WriteDump(o.Dump, s, a);
    std::string problem;
    if (!a.Error.empty()) problem = "A: " + a.Error;
    else if (!b.Error.empty()) problem = "B: " + b.Error;
    else if (a.MessageCount == 0 || b.MessageCount == 0) problem = "no messages";
    else problem = Compare(a, b);
    // Held to the end of the function, which also keeps the reports of two workers from mixing on
    // the output.
    std::lock_guard lock(totals.Mutex);
    // Slots count from the first match of the run: with --first 100, match 105 goes to slot 5.
    totals.Digests[static_cast<size_t>(index - o.First)] = Digest(a);
    totals.Messages += a.MessageCount;
    ++totals.Played;
    totals.Again += attempts - 1;
    MatchResult& e = totals.Exercised;
    e.Drops += a.Drops, e.TakeOvers += a.TakeOvers, e.RejoinsInPlay += a.RejoinsInPlay;
    e.RejoinsAfter += a.RejoinsAfter, e.LateJoins += a.LateJoins, e.SpectatorStates += a.SpectatorStates;
    // Taken from b, unlike the counters above, since PlayOne passes DeltaB to B's match alone.
    e.Deltas += b.Deltas;
    // A match can be counted here and in Failed; main looks at Failed first.
    if (a.Slow || b.Slow) ++totals.Slow;
    if (!problem.empty()) {
        ++totals.Failed;
        std::cout << "compare: " << Describe(s) << "\n  differs: " << problem << "\n";
    } else if (o.Verbose) {
        std::printf("match %d: %lld messages, digest %016llx\n", index, static_cast<long long>(a.MessageCount),
                    static_cast<unsigned long long>(Digest(a)));
    }
    std::cout.flush();
}

} // namespace

// Starts all server pairs, lets the workers take matches from a common counter, then turns the
// totals into a report and an exit code. The checks at the end run from the gravest to the
// mildest, so a difference is never hidden behind the exit code for slowness.
int main(int argc, char** argv) {
    Options o;
    if (!ParseArgs(argc, argv, o)) {
        std::cerr << UsageText;
        return 2;
    }
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<ServerProcess>> a, b;
    try {
        // All servers are up before the first worker runs, so the workers only read the two
        // vectors. Index g in both holds a pair with the same arguments.
        for (int32_t g = 0; g < o.Seeds; ++g) {
            a.push_back(std::make_unique<ServerProcess>(o.ServerA, ServerArgs(o, g)));
            b.push_back(std::make_unique<ServerProcess>(o.ServerB, ServerArgs(o, g)));
        }
    } catch (const std::exception& e) {
        std::cerr << "compare: a server did not start: " << e.what() << "\n";
        return 1;
    }
    Totals totals;
    totals.Digests.resize(static_cast<size_t>(o.Matches));
    std::atomic<int32_t> next{0};
    std::vector<std::thread> workers;
    // No more threads than matches, as the others would find nothing to do.
    for (int32_t j = 0; j < std::min(o.Jobs, o.Matches); ++j) {
        workers.emplace_back([&] {
            // The atomic increment hands each index to one worker, and a slow match holds up only
            // the worker that plays it.
            for (int32_t i = next++; i < o.Matches; i = next++) {
                // Chosen by the match's absolute number: match 13 with 8 seeds goes to pair 5
                // whether the run began at 0 or at 13, so one match can be repeated alone with the
                // same match seed if --seeds is unchanged.
                const auto g = static_cast<size_t>((o.First + i) % o.Seeds);
                PlayOne(o, o.First + i, a[g]->Port(), b[g]->Port(), totals);
            }
        });
    }
    // The workers hold references to the locals above, so they must be joined before anything here
    // returns.
    for (auto& w : workers) w.join();
    uint64_t all = 1469598103934665603ull;
    // Multiplying after each xor makes the order count, and the slots are in match order, so the
    // same results give the same digest whatever the number of jobs.
    for (const uint64_t d : totals.Digests) all = (all ^ d) * 1099511628211ull;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const MatchResult& e = totals.Exercised;
    std::printf(
        "compare: played: %d drops, %d seats taken over, %d rejoins in play and %d after the match, %d late "
        "joins, %d states of dead heroes\n",
        e.Drops, e.TakeOvers, e.RejoinsInPlay, e.RejoinsAfter, e.LateJoins, e.SpectatorStates);
    if (o.DeltaB) std::printf("compare: %d states came to B as deltas\n", e.Deltas);
    // With --delta-b, a run in which B got no delta has not tested them, so it fails even if all
    // messages agree.
    if (o.DeltaB && e.Deltas == 0) {
        std::printf("compare: B was sent no delta\n");
        return 1;
    }
    if (totals.Again > 0)
        std::printf("compare: %d matches were played again, their answers having been late\n", totals.Again);
    if (totals.Failed > 0) {
        std::printf("compare: %d of %d server matches differ or failed\n", totals.Failed, totals.Played);
        return 1;
    }
    if (totals.Slow > 0) {
        std::printf("compare: %d server matches were answered too late three times: fewer jobs (-j)?\n", totals.Slow);
        return 3;
    }
    // Reached only with no failed and no slow match. The message count and the digest are taken
    // from A's side.
    std::printf("compare: %d server matches, %lld messages a side, identical (digest %016llx, %.1f s)\n", totals.Played,
                static_cast<long long>(totals.Messages), static_cast<unsigned long long>(all), seconds);
    return 0;
}
