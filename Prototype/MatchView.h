// The client's side of one match, solo or online: the world it shows, the player's hero, the plan
// being made, fog and the map picture, the log, the hit effects and the animation clocks. Every
// match starts from Reset, so nothing of the last one leaks into the next; PrototypeGame drives the
// match and draws it. Fields are public as on the rules' entities: the screens read and change them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Prototype/Palette.h"
#include "Prototype/Platform/Platform.h"
#include "sim/Bots/HeroBrain.h"
#include "sim/Runtime/Commands.h"
#include "sim/Runtime/News.h"
#include "sim/Runtime/World.h"

namespace Tinderbrisk::Prototype {

// One hit effect to draw: cells as (column, row).
struct HitFx {
    Vec2 From;
    Vec2 To;
    int32_t Amount = 0;
    bool Ranged = false;
    bool Storm = false;
    friend bool operator==(const HitFx&, const HitFx&) = default;
};

class MatchView {
public:
    // The log keeps this many of its newest lines.
    static constexpr std::size_t LogLines = 5;

    explicit MatchView(Platform& platform) : _platform(platform) {}
    ~MatchView();
    MatchView(const MatchView&) = delete;
    MatchView& operator=(const MatchView&) = delete;

    // Forgets the last match and starts one on `world` (none: no match to show), with `me` as the
    // player's hero (none until an online match's first state). The fog starts all explored when
    // `knownMap`; the map picture is made anew at the size of the new map.
    void Reset(std::unique_ptr<Sim::World> world, Sim::Unit* me, bool knownMap);

    // Drops all but the newest LogLines lines of the log.
    void TrimLog();
    // What the player is told of the log from entry `from` on: the lines (the hero called "You"), and
    // the hits in sight (every hit once the hero is dead), which start their animation again.
    void CollectLog(std::size_t from);
    void CollectHits(std::size_t logStart);
    // Shows these hits, from the start of their animation (the replay viewer's, which sees them all).
    void ShowHits(const std::vector<Sim::SeenHit>& hits);

    // After a tick: tells the log when the hero stands where the rules would loot a tile but the
    // pack has no room for it (the rules leave such a tile lying without a word). Told once for
    // each cell the hero stops on, from what the client sees.
    void NotePackFull();

    bool MeAlive() const { return Me != nullptr && Me->Alive; }

    // Takes what the player sees now (through the hero's eyes when `seeing`, else everything),
    // marks it explored and repaints the map picture from the fog, the terrain and the zone.
    void RefreshFog(bool seeing);

    // The safe zone in cells: its centre cell and radius, and the radius the next shrink leaves
    // (none when the storm will not shrink again, or its schedule is not known here).
    Vec2 ZoneCentre() const;
    float ZoneRadius() const;
    std::optional<float> NextZoneRadius(bool scheduleKnown) const;
    TextureId MapTexture() const { return _mapTex; }

    std::unique_ptr<Sim::World> World;
    Sim::Unit* Me = nullptr;
    std::unique_ptr<Sim::HeroBrain> Brain; // the bots' brain of a solo match

    // The plan of the tick being planned and its clock.
    Sim::Command Pending;
    bool Submitted = false;
    bool ReadyNow = false;
    bool Standoff = false;
    bool Travel = false;
    float PlanLeft = 0;
    float PlanTotal = 0;
    float SpectateTimer = 0;
    std::optional<Sim::SlotRef> Selected;
    // The overview of the whole map is shown in place of the view.
    bool Overview = false;
    Palette::Scheme Colours = Palette::Scheme::Standard; // of the map picture
    std::optional<Sim::Cell> PackFullAt;                 // where the full pack was last told

    // Fog: cells ever seen, and the cells seen now (none: everything is shown).
    std::vector<bool> Explored;
    std::optional<std::vector<bool>> Visible;

    // What the last tick told the player, and the clocks of its animations.
    std::vector<std::string> Log;
    std::vector<HitFx> Hits;
    float HitT = 99;
    float AnimT = 1;
    std::unordered_map<int32_t, Vec2> PrevPos; // where each unit is drawn from while it glides

    // What the server says of an online match.
    int32_t OnlineHeroes = 0;
    int32_t OnlineHeroesAlive = 0;
    float OnlinePlanSeconds = 0;

private:
    void DestroyMapTexture();

    Platform& _platform;
    TextureId _mapTex = 0;
    std::vector<std::uint8_t> _mapPixels; // RGBA, bottom row first, as uploaded to _mapTex
};

} // namespace Tinderbrisk::Prototype
