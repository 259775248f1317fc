// Costs of the rules' hot paths and of a whole match. Every case also reports the heap allocations
// it made per iteration ("allocs"), which must stay 0 for the sight tests and the path search.

#include <benchmark/benchmark.h>

#include <boost/beast/zlib/deflate_stream.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "sim/Runtime/BotBrain.h"
#include "sim/Runtime/Net/NetView.h"
#include "sim/Runtime/Net/Protocol.h"
#include "sim/Runtime/Pathing.h"
#include "sim/Runtime/WorldFactory.h"
#include "tools/match-runner/HeadlessMatch.h"

namespace {
std::atomic<long> Allocations{0};
}

// Kept out of line: inlined into callers, the malloc/free pairing confuses GCC's mismatch warning.
__attribute__((noinline)) void* operator new(std::size_t n) {
    Allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace Tinderbrisk::Sim;
using Tinderbrisk::Tools::HeadlessMatch;
using Tinderbrisk::Tools::HeadlessMatchOptions;

namespace {

// A default 48 x 48 world with 8 heroes, as the tool builds it.
std::unique_ptr<HeadlessMatch> DefaultMatch(uint64_t seed) {
    HeadlessMatchOptions o;
    o.Seed = seed;
    o.Bots = 7;
    return std::make_unique<HeadlessMatch>(o);
}

void ReportAllocations(benchmark::State& state, long before) {
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(Allocations.load() - before), benchmark::Counter::kAvgIterations);
}

// Sight lines from every hero to a spread of cells over the whole map.
void BM_HasLineOfSight(benchmark::State& state) {
    auto match = DefaultMatch(1);
    const World& w = match->GetWorld();
    std::vector<std::pair<Cell, Cell>> pairs;
    for (const Unit& h : w.Heroes())
        for (int32_t y = 1; y < 47; y += 5)
            for (int32_t x = 1; x < 47; x += 5) pairs.emplace_back(h.Pos, Cell{x, y});
    size_t i = 0;
    const long before = Allocations.load();
    for (auto _ : state) {
        const auto& [a, b] = pairs[i];
        benchmark::DoNotOptimize(w.Map.HasLineOfSight(a, b));
        i = i + 1 == pairs.size() ? 0 : i + 1;
    }
    ReportAllocations(state, before);
}
BENCHMARK(BM_HasLineOfSight);

void BM_VisibleCellsVision7(benchmark::State& state) {
    auto match = DefaultMatch(1);
    World& w = match->GetWorld();
    Unit& viewer = w.AddHero("Viewer", w.ZoneCenter, {Tile(ItemLine::Light, 3)});
    if (w.VisionOf(viewer) != 7 && w.VisionOf(viewer) != 8) state.SkipWithError("vision is not 7");
    for (auto _ : state) benchmark::DoNotOptimize(w.VisibleCells(viewer));
}
BENCHMARK(BM_VisibleCellsVision7)->Unit(benchmark::kMicrosecond);

// A whole match per iteration over a cycle of seeds; the median of the matches is reported too.
void BM_FullMatch(benchmark::State& state) {
    std::vector<double> ms;
    uint64_t seed = 1;
    int64_t ticks = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        HeadlessMatchOptions o;
        o.Seed = seed;
        o.Bots = 7;
        HeadlessMatch match(o);
        match.PlayToEnd();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        ticks += match.GetWorld().Tick;
        seed = seed % 64 + 1;
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms.empty() ? 0.0 : ms[ms.size() / 2];
    state.counters["ticks"] = benchmark::Counter(static_cast<double>(ticks), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FullMatch)->Unit(benchmark::kMillisecond)->Iterations(640);

// One tick of a world between ticks 30 and 70: the bots decide outside the timing.
void BM_StepMidGame(benchmark::State& state) {
    std::unique_ptr<HeadlessMatch> match;
    uint64_t seed = 1;
    CommandMap commands;
    BotBrain brain(7);
    for (auto _ : state) {
        state.PauseTiming();
        if (!match || match->GetWorld().IsOver || match->GetWorld().Tick >= 70) {
            match = DefaultMatch(seed);
            seed = seed % 16 + 1;
            while (match->GetWorld().Tick < 30 && !match->GetWorld().IsOver) match->Tick();
        }
        World& w = match->GetWorld();
        commands.clear();
        for (const Unit& h : w.Heroes())
            if (h.Alive) commands[h.Id] = brain.Decide(w, h);
        state.ResumeTiming();
        Simulation::Step(w, commands);
    }
}
BENCHMARK(BM_StepMidGame)->Unit(benchmark::kMicrosecond);

// One tick of each of 64 matches in turn, the bots deciding, as a saturated server thread runs its
// rooms: the worlds take turns in the caches and in the per-thread buffers of the rules. A match
// that ends is replaced outside the timing.
void BM_TickManyRooms(benchmark::State& state) {
    uint64_t seed = 1;
    const auto fresh = [&seed] {
        auto m = DefaultMatch(seed);
        seed = seed % 256 + 1;
        return m;
    };
    std::vector<std::unique_ptr<HeadlessMatch>> rooms;
    for (int32_t i = 0; i < 64; ++i) rooms.push_back(fresh());
    // The allocations of the ticks alone: those of a replacement match are taken out again.
    long replacing = 0;
    const long before = Allocations.load();
    for (auto _ : state) {
        for (auto& room : rooms) {
            if (room->GetWorld().IsOver) {
                state.PauseTiming();
                const long start = Allocations.load();
                room = fresh();
                replacing += Allocations.load() - start;
                state.ResumeTiming();
            }
            room->Tick();
        }
    }
    const double roomTicks = static_cast<double>(state.iterations()) * 64.0;
    state.counters["room_tick_us"] =
        benchmark::Counter(roomTicks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs/room_tick"] =
        static_cast<double>(Allocations.load() - before - replacing) / std::max(roomTicks, 1.0);
}
BENCHMARK(BM_TickManyRooms)->Unit(benchmark::kMicrosecond);

// A new match's world as a server room makes it: four players with their own kits, then four bots,
// on the default settings, over a cycle of seeds.
void BM_CreateWorld(benchmark::State& state) {
    std::vector<HeroSpec> heroes{{"Ada", StarterKit::Warrior, std::nullopt},
                                 {"Bo", StarterKit::Ranger, std::nullopt},
                                 {"Cy", StarterKit::Scout, std::nullopt},
                                 {"Dee", StarterKit::Warrior, std::nullopt}};
    for (int32_t i = 0; i < 4; ++i) heroes.push_back(WorldFactory::Bot(i));
    uint64_t seed = 1;
    const long before = Allocations.load();
    for (auto _ : state) {
        MatchConfig config;
        config.Seed = seed;
        benchmark::DoNotOptimize(WorldFactory::Create(config, heroes));
        seed = seed % 256 + 1;
    }
    ReportAllocations(state, before);
}
BENCHMARK(BM_CreateWorld)->Unit(benchmark::kMicrosecond);

// Corner to corner over open floor, around a few standing units.
void BM_FirstStepOpenMap(benchmark::State& state) {
    MatchConfig c;
    World w(c, GameMap(48, 48));
    for (int32_t i = 0; i < 48; ++i) {
        w.Map.Set({i, 0}, Terrain::Wall);
        w.Map.Set({i, 47}, Terrain::Wall);
        w.Map.Set({0, i}, Terrain::Wall);
        w.Map.Set({47, i}, Terrain::Wall);
    }
    Unit& u = w.AddHero("Walker", {2, 2});
    for (int32_t i = 1; i <= 8; ++i) w.AddHero("Stander", {5 * i, 40 - 4 * i});
    const Cell goals[] = {{45, 45}, {45, 2}, {2, 45}, {24, 30}};
    size_t i = 0;
    const long before = Allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Pathing::FirstStep(w, u, goals[i]));
        i = (i + 1) % 4;
    }
    ReportAllocations(state, before);
}
BENCHMARK(BM_FirstStepOpenMap)->Unit(benchmark::kMicrosecond);

// The same searches, cell by cell: the reference the row-parallel search is checked against.
void BM_SearchPlainOpenMap(benchmark::State& state) {
    MatchConfig c;
    World w(c, GameMap(48, 48));
    Unit& u = w.AddHero("Walker", {2, 2});
    for (int32_t i = 1; i <= 8; ++i) w.AddHero("Stander", {5 * i, 40 - 4 * i});
    const Cell goals[] = {{45, 45}, {45, 2}, {2, 45}, {24, 30}};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Pathing::SearchPlain(w, u, goals[i], true));
        i = (i + 1) % 4;
    }
}
BENCHMARK(BM_SearchPlainOpenMap)->Unit(benchmark::kMicrosecond);

// First steps toward far goals on generated terrain, from every unit.
void BM_FirstStepGenerated(benchmark::State& state) {
    auto match = DefaultMatch(3);
    const World& w = match->GetWorld();
    const Cell goals[] = {{40, 40}, {8, 40}, {40, 8}, {8, 8}, {24, 24}};
    size_t u = 0, g = 0;
    const long before = Allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Pathing::FirstStep(w, *w.Units[u], goals[g]));
        u = (u + 1) % w.Units.size();
        g = (g + 1) % 5;
    }
    ReportAllocations(state, before);
}
BENCHMARK(BM_FirstStepGenerated)->Unit(benchmark::kMicrosecond);

// A world at tick 40, as the server sees it between two ticks.
std::unique_ptr<HeadlessMatch> MidGameMatch() {
    auto match = DefaultMatch(3);
    while (match->GetWorld().Tick < 40 && !match->GetWorld().IsOver) match->Tick();
    return match;
}

// The state of every hero of a mid-game world, built and written into fresh records and text each time.
// Allocations and bytes per state since before, over the states written.
void StateCounters(benchmark::State& state, long before, size_t bytes, size_t states) {
    state.counters["allocs/state"] = benchmark::Counter(static_cast<double>(Allocations.load() - before) /
                                                        static_cast<double>(std::max<size_t>(states, 1)));
    state.counters["bytes/state"] = static_cast<double>(bytes) / static_cast<double>(std::max<size_t>(states, 1));
}

void BM_StatesFresh(benchmark::State& state) {
    auto match = MidGameMatch();
    const World& w = match->GetWorld();
    size_t bytes = 0, states = 0;
    const long before = Allocations.load();
    for (auto _ : state) {
        for (const Unit& h : w.Heroes()) {
            Net::NetMsg msg;
            msg.T = Net::MsgType::State;
            msg.State = Net::NetView::BuildState(w, h, 3500, w.Tick > 0 ? static_cast<int32_t>(w.Log.size()) - 4 : 0);
            std::string text = Net::Serialize(msg);
            bytes += text.size();
            ++states;
            benchmark::DoNotOptimize(text);
        }
    }
    StateCounters(state, before, bytes, states);
}
BENCHMARK(BM_StatesFresh)->Unit(benchmark::kMicrosecond);

// The same as the server's rooms write them: records and text reused, one exact copy handed on.
void BM_StatesReused(benchmark::State& state) {
    auto match = MidGameMatch();
    const World& w = match->GetWorld();
    Net::NetMsg msg;
    msg.T = Net::MsgType::State;
    std::string scratch;
    size_t bytes = 0, states = 0;
    // One round first, as a room has written states before.
    for (const Unit& h : w.Heroes()) Net::NetView::BuildState(w, h, 3500, 0, msg.State);
    const long before = Allocations.load();
    for (auto _ : state) {
        for (const Unit& h : w.Heroes()) {
            Net::NetView::BuildState(w, h, 3500, w.Tick > 0 ? static_cast<int32_t>(w.Log.size()) - 4 : 0, msg.State);
            Net::SerializeTo(msg, scratch);
            std::string text(scratch);
            bytes += text.size();
            ++states;
            benchmark::DoNotOptimize(text);
        }
    }
    StateCounters(state, before, bytes, states);
}
BENCHMARK(BM_StatesReused)->Unit(benchmark::kMicrosecond);

// A world in which four of the eight heroes are dead, as the server sees it just after the tick of the
// fourth death: those heroes' players are spectators. From is where that tick's log begins.
struct FourSpectators {
    explicit FourSpectators(benchmark::State& state) : Match(DefaultMatch(3)) {
        while (!Match->GetWorld().IsOver && Match->GetWorld().HeroesAlive() > 4) {
            From = static_cast<int32_t>(Match->GetWorld().Log.size());
            Match->Tick();
        }
        for (const Unit& h : Match->GetWorld().Heroes())
            if (!h.Alive) Spectators.push_back(&h);
        if (Spectators.size() != 4 || Match->GetWorld().IsOver) state.SkipWithError("the match has no four spectators");
        Msg.T = Net::MsgType::State;
    }
    std::unique_ptr<HeadlessMatch> Match;
    int32_t From = 0;
    std::vector<const Unit*> Spectators;
    Net::NetMsg Msg;
};

// One round of a room's states for its four spectators, each built and written on its own (as the
// rooms did before spectators shared theirs): the time is per round.
void BM_SpectatorStatesPerSeat(benchmark::State& state) {
    FourSpectators round(state);
    const World& w = round.Match->GetWorld();
    const auto& spectators = round.Spectators;
    const int32_t from = round.From;
    Net::NetMsg& msg = round.Msg;
    std::string scratch;
    size_t bytes = 0, states = 0;
    for (const Unit* h : spectators) Net::NetView::BuildState(w, *h, 150, from, msg.State);
    const long before = Allocations.load();
    for (auto _ : state) {
        for (const Unit* h : spectators) {
            Net::NetView::BuildState(w, *h, 150, from, msg.State);
            Net::SerializeTo(msg, scratch);
            std::string text(scratch);
            bytes += text.size();
            ++states;
            benchmark::DoNotOptimize(text);
        }
    }
    StateCounters(state, before, bytes, states);
}
BENCHMARK(BM_SpectatorStatesPerSeat)->Unit(benchmark::kMicrosecond);

// The same round as a room writes it now: the first spectator's state whole, the shared parts of its
// text kept, and for the others only their own hero, board and news.
void BM_SpectatorStatesShared(benchmark::State& state) {
    FourSpectators round(state);
    const World& w = round.Match->GetWorld();
    const auto& spectators = round.Spectators;
    const int32_t from = round.From;
    Net::NetMsg& msg = round.Msg;
    Net::SpectatorStateText shared;
    std::string scratch;
    size_t bytes = 0, states = 0;
    // One round first, each text checked against the one written whole.
    for (const Unit* h : spectators) {
        Net::NetView::BuildState(w, *h, 150, from, msg.State);
        if (h == spectators.front()) shared.SetShared(msg.State);
        shared.Compose(msg.State, scratch);
        if (scratch != Net::Serialize(msg)) state.SkipWithError("a shared state differs from the one written whole");
    }
    const long before = Allocations.load();
    for (auto _ : state) {
        bool first = true;
        for (const Unit* h : spectators) {
            if (first) {
                Net::NetView::BuildState(w, *h, 150, from, msg.State);
                shared.SetShared(msg.State);
                first = false;
            } else {
                Net::NetView::BuildOwnState(w, *h, from, msg.State);
            }
            shared.Compose(msg.State, scratch);
            std::string text(scratch);
            bytes += text.size();
            ++states;
            benchmark::DoNotOptimize(text);
        }
    }
    StateCounters(state, before, bytes, states);
}
BENCHMARK(BM_SpectatorStatesShared)->Unit(benchmark::kMicrosecond);

// What a player's states cost on the wire with permessage-deflate and context takeover: every hero's
// state of every tick of a few whole matches, each hero's through a compressor of its own, flushed at
// the end of each message as the WebSocket stream does. Arguments: window bits, memory level, level.
// The time is per state; "wire/state" is the compressed bytes a state.
void BM_StateCompression(benchmark::State& state) {
    namespace zlib = boost::beast::zlib;
    const int windowBits = static_cast<int>(state.range(0));
    const int memLevel = static_cast<int>(state.range(1));
    const int level = static_cast<int>(state.range(2));
    // Every hero's sequence of states, from the first tick until the match is over.
    std::vector<std::vector<std::string>> seqs;
    for (uint64_t seed = 1; seed <= 3; ++seed) {
        auto match = DefaultMatch(seed);
        const World& w = match->GetWorld();
        std::vector<std::vector<std::string>> mine(8);
        std::vector<int32_t> from(8, 0);
        Net::NetMsg msg;
        msg.T = Net::MsgType::State;
        while (!w.IsOver && w.Tick < 400) {
            size_t i = 0;
            for (const Unit& h : w.Heroes()) {
                Net::NetView::BuildState(w, h, h.Alive ? 3500 : 150, from[i], msg.State);
                mine[i].push_back(Net::Serialize(msg));
                from[i] = static_cast<int32_t>(w.Log.size());
                ++i;
            }
            match->Tick();
        }
        for (auto& m : mine) seqs.push_back(std::move(m));
    }
    size_t plain = 0, wire = 0, states = 0;
    std::vector<unsigned char> out(1 << 17);
    for (auto _ : state) {
        for (const auto& seq : seqs) {
            zlib::deflate_stream zo;
            zo.reset(level, windowBits, memLevel, zlib::Strategy::normal);
            for (const std::string& text : seq) {
                zlib::z_params zs;
                zs.next_in = text.data();
                zs.avail_in = text.size();
                zs.next_out = out.data();
                zs.avail_out = out.size();
                boost::beast::error_code ec;
                zo.write(zs, zlib::Flush::none, ec);
                zo.write(zs, zlib::Flush::block, ec);
                if (ec == zlib::error::need_buffers) ec = {};
                zo.write(zs, zlib::Flush::sync, ec);
                if (ec || zs.avail_in != 0) state.SkipWithError("the compressor did not take a whole state");
                plain += text.size();
                wire += zs.total_out - 4;
                ++states;
            }
        }
    }
    state.counters["plain/state"] = static_cast<double>(plain) / static_cast<double>(std::max<size_t>(states, 1));
    state.counters["wire/state"] = static_cast<double>(wire) / static_cast<double>(std::max<size_t>(states, 1));
    state.SetItemsProcessed(static_cast<int64_t>(states));
}
BENCHMARK(BM_StateCompression)
    ->ArgNames({"window", "mem", "level"})
    ->Args({12, 4, 1})
    ->Args({12, 4, 2})
    ->Args({12, 4, 3})
    ->Args({12, 4, 4})
    ->Args({12, 4, 6})
    ->Args({12, 2, 6})
    ->Args({13, 1, 1})
    ->Args({13, 1, 6})
    ->Args({12, 8, 9})
    ->Args({15, 8, 1})
    ->Unit(benchmark::kMicrosecond);

// Reading a player's command as clients write it (arg 0), and the same text with a space after its
// first brace, which the JSON reader takes (arg 1): a server reads one a player a tick.
void BM_ParseCommand(benchmark::State& state) {
    Net::NetMsg m;
    m.T = Net::MsgType::Cmd;
    m.Cmd.Tick = 41;
    m.Cmd.Kind = 2;
    m.Cmd.SetWaypoint = true;
    m.Cmd.Wx = 17;
    m.Cmd.Wy = 30;
    m.Cmd.Ready = true;
    std::string text = Net::Serialize(m);
    if (state.range(0) == 1) text.insert(1, " ");
    const long before = Allocations.load();
    for (auto _ : state) {
        auto read = Net::Parse(text);
        if (!read || read->Cmd.Wy != 30) state.SkipWithError("the command did not read back");
        benchmark::DoNotOptimize(read);
    }
    ReportAllocations(state, before);
}
BENCHMARK(BM_ParseCommand)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
