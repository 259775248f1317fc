// The match's one reset, the log's trim, and the fog with the map picture drawn from it.
#include "Prototype/MatchView.h"

#include <algorithm>
#include <cmath>

#include "Prototype/Palette.h"
#include "sim/Runtime/News.h"
#include "sim/Runtime/Simulation.h"

namespace Tinderbrisk::Prototype {

using namespace Sim;

MatchView::~MatchView() { DestroyMapTexture(); }

// Clearing the ID makes a second call harmless, which Reset and the destructor rely on. An ID the
// platform no longer knows is just forgotten.
void MatchView::DestroyMapTexture() {
    if (_mapTex != 0 && _platform.TextureExists(_mapTex)) _platform.DestroyTexture(_mapTex);
    _mapTex = 0;
}

// Me is a bare pointer this class does not own, so it is replaced together with the World and must
// stay valid while the view uses it.
void MatchView::Reset(std::unique_ptr<Sim::World> world, Unit* me, bool knownMap) {
    World = std::move(world);
    Me = me;
    Brain.reset();
    Pending = Command{};
    Submitted = ReadyNow = Standoff = Travel = false;
    PlanLeft = PlanTotal = SpectateTimer = 0;
    Selected.reset();
    Overview = false;
    PackFullAt.reset();
    Visible.reset();
    Log.clear();
    Hits.clear();
    HitT = 99;
    AnimT = 1;
    PrevPos.clear();
    OnlineHeroes = OnlineHeroesAlive = 0;
    OnlinePlanSeconds = 0;

    DestroyMapTexture();
    if (!World) { // no match to show
        // With no world the fog and pixels are emptied and _mapTex stays 0, which is what
        // MapTexture then returns.
        Explored.clear();
        _mapPixels.clear();
        return;
    }
    const auto cells = static_cast<std::size_t>(World->Map.Width) * static_cast<std::size_t>(World->Map.Height);
    Explored.assign(cells, knownMap);
    _mapPixels.assign(cells * 4, 0);
    // The texture is only created here; its pixels are uploaded by RefreshFog.
    _mapTex = _platform.CreateTexture(World->Map.Width, World->Map.Height);
}

Vec2 MatchView::ZoneCentre() const {
    if (!World) return {0, 0};
    return {static_cast<float>(World->ZoneCenter.X), static_cast<float>(World->ZoneCenter.Y)};
}

// The world keeps the radius in tenths of a cell: 125 means 12.5.
float MatchView::ZoneRadius() const { return World ? static_cast<float>(World->ZoneRadiusX10) / 10.0f : 0.0f; }

std::optional<float> MatchView::NextZoneRadius(bool scheduleKnown) const {
    if (!World || !scheduleKnown) return std::nullopt;
    const MatchConfig& c = World->Config;
    if (c.ZoneShrinkEvery <= 0) return std::nullopt;
    // The same sum the storm itself makes when it next closes in.
    const int64_t shrunk = static_cast<int64_t>(c.ZoneShrinkPercent) * World->ZoneRadiusX10 / 100;
    // The minimum is in whole cells, hence the 10. With a radius of 125 tenths, 80 percent and a
    // minimum of 3, shrunk is 100, next is max(30, 100) = 100, and the result is 10.0.
    const int64_t next = std::max<int64_t>(static_cast<int64_t>(c.ZoneMinRadius) * 10, shrunk);
    // At the minimum the sum no longer gets smaller: 30 tenths at 80 percent gives 24, raised back
    // to 30, so there is no next radius.
    if (next >= World->ZoneRadiusX10) return std::nullopt;
    return static_cast<float>(next) / 10.0f;
}

void MatchView::TrimLog() {
    if (Log.size() > LogLines) Log.erase(Log.begin(), Log.end() - static_cast<std::ptrdiff_t>(LogLines));
}

void MatchView::NotePackFull() {
    if (!World || !MeAlive()) return;
    const Board& board = Me->Board;
    bool room = false;
    for (int32_t i = 0; i < Board::PackSlots; ++i) room = room || !board.Get(SlotRef::Pack(i));
    std::optional<Tile> left;
    if (!room) {
        // One tile is enough for the message, so the search stops at the first tile in reach that
        // is not excluded for this hero.
        for (const Cell& c : Simulation::LootReach(*World, Me->Pos)) {
            const auto* pile = World->Ground.Find(c);
            if (pile == nullptr) continue;
            for (const GroundTile& g : *pile) {
                if (g.ExcludedUnitId == Me->Id) continue; // the hero's own drop: never taken back
                left = g.Tile;
                break;
            }
            if (left) break;
        }
    }
    if (!left) {
        // Forgetting the cell once nothing is left behind lets the same cell be told again if the
        // pack fills up there later.
        PackFullAt.reset();
        return;
    }
    // Without this test a hero standing still would add the same line on every call and push the
    // other news out of the short log.
    if (PackFullAt == Me->Pos) return;
    PackFullAt = Me->Pos;
    Log.push_back("Your pack is full - " + ItemTable::Name(*left) + " stays on the ground");
    TrimLog();
}

void MatchView::RefreshFog(bool seeing) {
    if (!World) return;
    const Sim::World& w = *World;
    const int32_t width = w.Map.Width, height = w.Map.Height;
    // An empty Visible means that everything is seen, not that nothing is.
    if (seeing && Me != nullptr) Visible = w.VisibleCells(*Me);
    else Visible.reset();

    const std::size_t cells = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // A wrong size drops all explored marks and starts the fog anew; after Reset the sizes already
    // fit and the marks are kept.
    if (Explored.size() != cells) Explored.assign(cells, false);
    if (_mapPixels.size() != cells * 4) _mapPixels.assign(cells * 4, 0);
    // Exploring comes before painting, since the loop below reads Explored and would otherwise
    // paint newly seen cells as unexplored.
    for (std::size_t i = 0; i < cells; ++i)
        if (!Visible || (*Visible)[i]) Explored[i] = true;

    // Clamping first keeps the rounded value within a byte: 0.5 gives 127.5 and rounds to 128, 1.2
    // gives 255.
    auto byte = [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const Cell c{x, y};
            const std::size_t i =
                static_cast<std::size_t>(x) + static_cast<std::size_t>(width) * static_cast<std::size_t>(y);
            const bool seen = !Visible || (*Visible)[i];
            const Color col = Palette::MapCell(w.Map[c], Explored[i], seen, w.InZone(c), (x + y) % 2 == 1, Colours);
            // The picture's first row is its bottom row, so map row 0 lands at the top.
            const std::size_t p = (static_cast<std::size_t>(x) +
                                   static_cast<std::size_t>(width) * static_cast<std::size_t>(height - 1 - y)) *
                                  4;
            // In a map 4 wide and 3 high, cell (1, 0) has p = (1 + 4 * 2) * 4 = 36, the second
            // pixel of the last row.
            _mapPixels[p] = byte(col.R);
            _mapPixels[p + 1] = byte(col.G);
            _mapPixels[p + 2] = byte(col.B);
            _mapPixels[p + 3] = 255;
        }
    }
    // The platform may no longer have the texture. Making a new one loses nothing, because
    // _mapPixels holds the whole picture and is uploaded in full.
    if (_mapTex == 0 || !_platform.TextureExists(_mapTex)) _mapTex = _platform.CreateTexture(width, height);
    _platform.UpdateTexture(_mapTex, _mapPixels);
}

// World must be set: unlike RefreshFog, this and CollectHits use it without a test.
void MatchView::CollectLog(std::size_t from) {
    // The player's hero is called "You", which the shared log texts conjugate as a third person.
    for (std::string& line : NewsFor(*World, Me, from, {.CalledYou = true}).Log) Log.push_back(std::move(line));
    TrimLog();
}

// SeeAll also holds when there is no hero at all, since MeAlive is false then too.
void MatchView::CollectHits(std::size_t logStart) {
    ShowHits(NewsFor(*World, Me, logStart, {.SeeAll = !MeAlive()}).Hits);
}

void MatchView::ShowHits(const std::vector<SeenHit>& hits) {
    // The new hits replace the old ones, and the clock restarts even when the list is empty.
    Hits.clear();
    HitT = 0;
    for (const SeenHit& s : hits) {
        HitFx h;
        h.From = {static_cast<float>(s.From.X), static_cast<float>(s.From.Y)};
        h.To = {static_cast<float>(s.To.X), static_cast<float>(s.To.Y)};
        h.Amount = s.Amount;
        h.Ranged = s.Ranged;
        h.Storm = s.Storm;
        Hits.push_back(h);
    }
}

} // namespace Tinderbrisk::Prototype
