// Test access to the game's private state: read and poke what the screens and rules work on.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/TestPlatform.h"
#include "PrototypeGame.h"

namespace Tinderbrisk::Prototype {

struct PrototypeGameTestAccess {
    using Game = PrototypeGame;
    using Merge = PrototypeGame::Merge;

    // Fields.
    static Mode& GetMode(Game& g) { return g._mode; }
    static Sim::StarterKit& Kit(Game& g) { return g._kit; }
    static int32_t& Bots(Game& g) { return g._bots; }
    static ClockSpeed& Clock(Game& g) { return g._clock; }
    static bool& KnownMap(Game& g) { return g._knownMap; }
    static bool& FixedTick(Game& g) { return g._fixedTick; }
    static bool& Online(Game& g) { return g._online; }
    static int32_t& OnlineHeroes(Game& g) { return g._onlineHeroes; }
    static Sim::World* World(Game& g) { return g._world.get(); }
    static Sim::Unit*& Me(Game& g) { return g._me; }
    static Sim::Command& Pending(Game& g) { return g._pending; }
    static bool& Submitted(Game& g) { return g._submitted; }
    static bool& ReadyNow(Game& g) { return g._readyNow; }
    static bool& Standoff(Game& g) { return g._standoff; }
    static bool& Travel(Game& g) { return g._travel; }
    static float& PlanLeft(Game& g) { return g._planLeft; }
    static float& PlanTotal(Game& g) { return g._planTotal; }
    static float& SpectateTimer(Game& g) { return g._spectateTimer; }
    static float& AnimT(Game& g) { return g._animT; }
    static float& HitT(Game& g) { return g._hitT; }
    static std::vector<HitFx>& Hits(Game& g) { return g._hits; }
    static std::vector<std::string>& Log(Game& g) { return g._log; }
    static std::unordered_map<int32_t, Vec2>& PrevPos(Game& g) { return g._prevPos; }
    static std::optional<Sim::SlotRef>& Selected(Game& g) { return g._selected; }
    static std::vector<bool>& Explored(Game& g) { return g._explored; }
    static std::optional<std::vector<bool>>& Visible(Game& g) { return g._visible; }
    static TextureId MapTex(Game& g) { return g._mapTex; }

    // Replaces the match with a hand-made world whose first unit is the player's hero, and starts
    // a planning phase on it as StartMatch would.
    static void InstallWorld(Game& g, std::unique_ptr<Sim::World> world, bool known) {
        g._world = std::move(world);
        g._me = g._world->Units.front().get();
        g._brain = std::make_unique<Sim::BotBrain>(1);
        g._explored.assign(
            static_cast<std::size_t>(g._world->Map.Width) * static_cast<std::size_t>(g._world->Map.Height), known);
        g._log.clear();
        g._prevPos.clear();
        g._hits.clear();
        g._hitT = 99;
        g._standoff = false;
        g._animT = 1;
        g._mode = Mode::Playing;
        g.BeginPlan();
    }

    // The ten text styles by field name (after the first GUI pass made them).
    static const TextStyle& Style(Game& g, const std::string& name) {
        if (name == "label") return g._label;
        if (name == "small") return g._small;
        if (name == "dim") return g._dim;
        if (name == "center") return g._center;
        if (name == "title") return g._title;
        if (name == "button") return g._button;
        if (name == "tileName") return g._tileName;
        if (name == "tileStat") return g._tileStat;
        if (name == "unitHp") return g._unitHp;
        return g._hitNumber;
    }

    // Operations.
    static void StartMatch(Game& g, std::optional<std::uint64_t> seed) { g.StartMatch(seed); }
    static void Advance(Game& g) { g.Advance(); }
    static void BeginPlan(Game& g) { g.BeginPlan(); }
    static void HoldClock(Game& g) { g.HoldClock(); }
    static void Submit(Game& g, const Sim::BoardAction& a) { g.Submit(a); }
    static void DoReady(Game& g) { g.DoReady(); }
    static void RefreshView(Game& g) { g.RefreshView(); }
    static void CollectLog(Game& g, std::size_t from) { g.CollectLog(from); }
    static void CollectHits(Game& g, std::size_t from) { g.CollectHits(from); }
    static bool InContact(Game& g) { return g.InContact(); }
    static Vec2 DrawPos(Game& g, const Sim::Unit& u) { return g.DrawPos(u); }
    static Vec2 ViewOrigin(Game& g) { return g.ViewOrigin(); }
    static std::string DescribeCell(Game& g, Sim::Cell c) { return g.DescribeCell(c); }
    static void OnSlotTapped(Game& g, Sim::SlotRef s) { g.OnSlotTapped(s); }
    static void SetStance(Game& g, Sim::Stance s) { g.SetStance(s); }
    static std::optional<Merge> CurrentMerge(Game& g) { return g.CurrentMerge(); }
    static std::optional<std::vector<Sim::SlotRef>> CurrentMergeSet(Game& g) { return g.CurrentMergeSet(); }
    static std::optional<std::string> MergeDescription(Game& g) { return g.MergeDescription(); }
    static std::optional<Sim::SlotRef> EquipTarget(Game& g, const Sim::Tile& t) { return g.EquipTarget(t); }
    static std::optional<Sim::SlotRef> CurrentEquipTarget(Game& g) { return g.CurrentEquipTarget(); }
    static bool IsActive(Game& g, Sim::SlotRef s, const Sim::Tile& t) { return g.IsActive(s, t); }
    static std::string DescribeAction(Game& g, const Sim::BoardAction& a) { return g.DescribeAction(a); }
    static std::string HintText(Game& g) { return g.HintText(); }
    static std::string Key(Game& g, const std::string& l, const std::string& k) { return g.Key(l, k); }
    static Rect SafeRect(Game& g) { return g.SafeRect(); }
};

} // namespace Tinderbrisk::Prototype
