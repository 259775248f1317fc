// Small fixtures for the game's tests on the headless platform: a game on a TestPlatform, hand-made
// worlds, and look-ups in what the last repaint drew.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Prototype/tests/GameTestHooks.h"
#include "sim/Runtime/BotBrain.h"

namespace Tinderbrisk::Prototype {

inline bool Near(float a, float b, float tol = 0.01f) { return std::fabs(a - b) <= tol; }
inline bool Near(Color a, Color b, float tol = 0.004f) {
    return Near(a.R, b.R, tol) && Near(a.G, b.G, tol) && Near(a.B, b.B, tol) && Near(a.A, b.A, tol);
}
inline bool Near(Rect a, Rect b, float tol = 0.01f) {
    return Near(a.X, b.X, tol) && Near(a.Y, b.Y, tol) && Near(a.Width, b.Width, tol) && Near(a.Height, b.Height, tol);
}
inline std::string Str(Rect r) {
    return "(" + std::to_string(r.X) + ", " + std::to_string(r.Y) + ", " + std::to_string(r.Width) + ", " +
           std::to_string(r.Height) + ")";
}

#define EXPECT_RECT(actual, expected) \
    EXPECT_TRUE(Near((actual), (expected), 0.02f)) << Str(actual) << " != " << Str(expected)

// A game on a headless 1280 x 720 desktop, started as the platform starts it.
struct GameFixture : ::testing::Test {
    using T = TestHooks;
    TestPlatform P;
    std::unique_ptr<PrototypeGame> G;

    GameFixture() {
        G = std::make_unique<PrototypeGame>(P);
        P.Start(*G);
    }
    PrototypeGame& Game() { return *G; }
    MatchView& Match() { return G->Match(); }
    Sim::World& W() { return *Match().World; }
    Sim::Unit& Me() { return *Match().Me; }

    void Frame(int n = 1) { P.RunFrames(*G, n); }
    // Layout and repaint only: what the screen shows now, with no frame update.
    void Repaint() {
        P.RunPass(*G, EventType::Layout);
        P.RunPass(*G, EventType::Repaint);
    }

    // A hand-made match: an all-floor map, the player's hero first. The bots' brain is seeded 1.
    void Install(std::unique_ptr<Sim::World> world, bool known = true) { T::PlaySolo(*G, std::move(world), known); }
    static std::unique_ptr<Sim::World> FloorWorld(int width = 30, int height = 30) {
        Sim::MatchConfig config;
        config.Width = width;
        config.Height = height;
        return std::make_unique<Sim::World>(config, Sim::GameMap(width, height));
    }

    // Board slots by index in AllSlots order, and the equip/pack shorthands.
    void SetSlot(Sim::SlotRef s, std::optional<Sim::Tile> t) { Me().Board.Set(s, t); }
    void ClearBoard() {
        for (const auto& s : Sim::Board::AllSlots()) Me().Board.Set(s, std::nullopt);
    }

    // --- what the last repaint drew ---
    std::vector<const DrawCommand*> QuadsOf(Color c) const {
        std::vector<const DrawCommand*> out;
        for (const auto& cmd : P.Commands())
            if (cmd.Kind == DrawKind::Quad && Near(cmd.Color, c)) out.push_back(&cmd);
        return out;
    }
    const DrawCommand* QuadAt(Rect r) const {
        for (const auto& cmd : P.Commands())
            if (cmd.Kind == DrawKind::Quad && Near(cmd.Unclipped, r, 0.02f)) return &cmd;
        return nullptr;
    }
    const DrawCommand* Label(const std::string& text) const { return P.FindLabel(text); }
    std::vector<const DrawCommand*> LabelsOf(const std::string& text) const {
        std::vector<const DrawCommand*> out;
        for (const auto& cmd : P.Commands())
            if (cmd.Kind == DrawKind::Label && cmd.Text == text) out.push_back(&cmd);
        return out;
    }
    // Presses and releases at the centre of a rectangle given in reference units (scale 1).
    void ClickAt(Rect r, bool shift = false) { P.Click({r.X + r.Width / 2, r.Y + r.Height / 2}, shift); }
};

} // namespace Tinderbrisk::Prototype
