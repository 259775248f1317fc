// Cost of drawing the match screen: one repaint pass on the recording platform (target: at most
// 1 ms of CPU; also with the overview of the whole map open), and one whole SDL frame (input, layout and repaint
// passes, rendering, present; target: at most 4 ms under Xvfb, also when all of it changes: BM_MatchFrameSdl/whole).
// Both show a busy scene: 8 heroes and several monsters in view, a full board with a merge ready, a planned route, hit
// effects and the hover tooltip.
//
//   bench_client                                     the recording platform only
//   xvfb-run -s "-screen 0 1280x720x24" bench_client  also the SDL frame
//   TINDERBRISK_RENDERER=sdl xvfb-run ...          the SDL frame through SDL's renderer instead
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "Prototype/tests/GameTestHooks.h"
#include "sim/Runtime/Pathing.h"
#ifdef TB_BENCH_SDL
#include "Prototype/Platform/SdlPlatform.h"
#endif

namespace {

using namespace Tinderbrisk::Prototype;
using namespace Tinderbrisk::Sim;
using T = TestHooks;

// Puts every hero and a handful of monsters around the player, fills the board, plans a route
// and leaves the hits of a fight on screen.
void BusyScene(PrototypeGame& g, Platform& p) {
    T::Choose(g, [](PrototypeGame::Choices& c) {
        c.KnownMap = true;
        c.Bots = 7;
    });
    g.StartMatch(20240601);
    World& w = *g.Match().World;
    Unit& me = *g.Match().Me;
    me.Pos = Pathing::NearestPassable(w.Map, {w.Map.Width / 2, w.Map.Height / 2});
    const Cell c = me.Pos;
    // Open ground around the hero, so that walls and bushes hide nobody placed below.
    for (int dy = -6; dy <= 6; ++dy)
        for (int dx = -6; dx <= 6; ++dx) w.Map.Set(c + Cell{dx, dy}, Terrain::Floor);
    // The other seven heroes and six monsters on cells of their own, all within the hero's sight.
    const Cell spots[] = {{-4, -3}, {-2, -4}, {1, -4}, {4, -3},  {5, 0}, {4, 3}, {1, 4},
                          {-2, 4},  {-4, 3},  {-5, 0}, {-1, -2}, {2, 2}, {-2, 1}};
    std::size_t next = 0;
    auto taken = [&](Cell cell) {
        for (const auto& u : w.Units)
            if (u->Pos == cell && u.get() != &me) return true;
        return cell == c;
    };
    int monsters = 0;
    for (const auto& u : w.Units) {
        if (u.get() == &me || next >= std::size(spots)) continue;
        if (!u->IsHero() && monsters++ >= 6) continue;
        Cell at = Pathing::NearestPassable(w.Map, c + spots[next++]);
        for (int tries = 0; taken(at) && tries < 8; ++tries) at = Pathing::NearestPassable(w.Map, at + Cell{1, 0});
        u->Pos = at;
    }
    // A full board with a merge ready and a lantern-class light, so that everyone placed is in sight.
    const std::vector<Tile> tiles{Tile(ItemLine::Blade, 1),  Tile(ItemLine::Bow, 2),      Tile(ItemLine::Armor, 1),
                                  Tile(ItemLine::Light, 3),  Tile(ItemLine::Blade, 1),    Tile(ItemLine::Blade, 1),
                                  Tile(ItemLine::Potion, 1), Tile(ItemLine::Wildcard, 1), Tile(ItemLine::Boots, 3),
                                  Tile(ItemLine::Bow, 1)};
    for (std::size_t i = 0; i < tiles.size(); ++i) me.Board.Set(Board::AllSlots()[i], tiles[i]);
    me.Hp = me.Stats().MaxHp;
    g.Match().Log = {"You hit Wolf for 4", "Wolf hit You for 3", "Rook spotted You", "Bandit shot You for 2",
                     "The storm closes in (radius 13, 3 dmg)"};
    g.RefreshView();
    g.Match().Pending.SetWaypoint = true;
    g.Match().Pending.Waypoint = Pathing::NearestPassable(w.Map, c + Cell{9, 7});
    g.Match().Selected = SlotRef::Pack(1);
    const Vec2 h{float(c.X), float(c.Y)};
    g.Match().Hits = {{h + Vec2{-4, -3}, h, 3, true, false},
                      {h + Vec2{-1, -2}, h, 4, false, false},
                      {h, h + Vec2{-1, -2}, 5, false, false},
                      {h + Vec2{2, 2}, h + Vec2{2, 2}, 3, false, true}};
    g.Match().PlanLeft = g.Match().PlanTotal = 1e9f;
    (void)p;
}

void BM_MatchRepaintRecording(benchmark::State& state) {
    TestPlatform p;
    PrototypeGame g(p);
    p.Start(g);
    BusyScene(g, p);
    p.MoveTo({4 + 25.6f * 14.5f, 4 + 25.6f * 11.5f}); // hovering a unit: frame and tooltip
    p.RunPass(g, EventType::Repaint);                 // styles, icons, text measures warm
    for (auto _ : state) {
        g.Match().HitT = 0.2f;
        p.RunPass(g, EventType::Repaint);
        benchmark::DoNotOptimize(p.Commands().data());
    }
    state.counters["draws"] = static_cast<double>(p.Commands().size());
}
BENCHMARK(BM_MatchRepaintRecording)->Unit(benchmark::kMicrosecond);

// The same screen with the overview of the whole map open in place of the view (target: at most
// 1 ms): the map picture, the zone now and next, the hero and the waypoint, and the panel.
void BM_OverviewRepaintRecording(benchmark::State& state) {
    TestPlatform p;
    PrototypeGame g(p);
    p.Start(g);
    BusyScene(g, p);
    g.Match().Overview = true;
    p.MoveTo({4 + 25.6f * 14.5f, 4 + 25.6f * 11.5f});
    p.RunPass(g, EventType::Repaint);
    for (auto _ : state) {
        g.Match().HitT = 0.2f;
        p.RunPass(g, EventType::Repaint);
        benchmark::DoNotOptimize(p.Commands().data());
    }
    state.counters["draws"] = static_cast<double>(p.Commands().size());
}
BENCHMARK(BM_OverviewRepaintRecording)->Unit(benchmark::kMicrosecond);

#ifdef TB_BENCH_SDL
// What changes from frame to frame. The built-in software renderer paints and shows only the tiles
// whose draws changed, so a frame costs what changed in it:
//  - Whole: everything, as on the first frame or after the window was uncovered (the worst case,
//    and what SDL's renderer always does);
//  - Moving: the camera glides one cell after a tick, so the whole map moves while the panel stays;
//  - Planning: the view holds still while the hit numbers rise and fade.
enum class FrameChange { Whole, Moving, Planning };

void BM_MatchFrameSdl(benchmark::State& state, FrameChange change) {
    SdlOptions options;
    options.PaceFrames = false;
    options.SettingsInMemory = true;
    options.DataPath = "/dev/null"; // no replay is saved from a benchmark
    std::string error;
    auto p = SdlPlatform::Open(0, nullptr, options, error);
    if (!p) {
        state.SkipWithError(("no SDL platform: " + error).c_str());
        return;
    }
    PrototypeGame g(*p);
    g.Initialize();
    BusyScene(g, *p);
    Unit& me = *g.Match().Me;
    g.Match().PrevPos[me.Id] = Vec2{static_cast<float>(me.Pos.X - 1), static_cast<float>(me.Pos.Y)};
    for (int i = 0; i < 10; ++i) { // text cache and textures warm, hit numbers included
        g.Match().HitT = 0.2f;
        p->RunFrame(g);
    }
    const auto texts = p->TextRasterizations();
    double painted = 0, presented = 0;
    int frame = 0;
    for (auto _ : state) {
        const float t = static_cast<float>(frame++ % 15) / 60; // 15 frames at 60 per second
        g.Match().HitT = change == FrameChange::Planning ? 0.2f + t : 0.2f;
        g.Match().AnimT = change == FrameChange::Moving ? t : 1;
        if (change == FrameChange::Whole) p->RepaintWholeFrame();
        p->RunFrame(g);
        painted += p->PaintedScreens();
        presented += p->PresentedScreens();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["rasterized"] = static_cast<double>(p->TextRasterizations() - texts) / n;
    state.counters["painted_screens"] = painted / n;
    state.counters["shown_screens"] = presented / n;
    state.SetLabel(p->RendererName());
}
BENCHMARK_CAPTURE(BM_MatchFrameSdl, whole, FrameChange::Whole)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_MatchFrameSdl, moving, FrameChange::Moving)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_MatchFrameSdl, planning, FrameChange::Planning)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace

BENCHMARK_MAIN();
