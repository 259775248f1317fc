// Test access to the online side of the game, and a client (platform + game) that a test drives
// frame by frame in real time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Prototype/Platform/TestPlatform.h"
#include "Prototype/PrototypeGame.h"

namespace Tinderbrisk::Prototype {

struct OnlineTestAccess {
    using Game = PrototypeGame;
    // What the game keeps private: the online side, settings, the screen shown.
    static Mode& GetMode(Game& g) { return g._mode; }
    static bool Online(Game& g) { return g._online; }
    static std::string& PlayerName(Game& g) { return g._playerName; }
    static std::string& CodeInput(Game& g) { return g._codeInput; }
    static std::string& NetStatus(Game& g) { return g._netStatus; }
    static std::optional<Sim::Net::LobbyDto>& Lobby(Game& g) { return g._lobby; }
    static std::optional<std::string>& RoomCode(Game& g) { return g._roomCode; }
    static std::optional<Sim::Net::NetMsg>& HelloOnOpen(Game& g) { return g._helloOnOpen; }
    static Net::NetSocket& Socket(Game& g) { return g._net; }
    static Sim::StarterKit& Kit(Game& g) { return g._kit; }
    static bool& KnownMap(Game& g) { return g._knownMap; }
    static std::string MyName(Game& g) { return g.MyName(); }
    static std::string ServerUrl(Game& g) { return g.ServerUrl(); }
    static Vec2 ViewOrigin(Game& g) { return g.ViewOrigin(); }
    // The match, which is public (PrototypeGame::Match()), under the names the tests use.
    static Sim::World* World(Game& g) { return g.Match().World.get(); }
    static Sim::Unit* Me(Game& g) { return g.Match().Me; }
    static Sim::Command& Pending(Game& g) { return g.Match().Pending; }
    static bool ReadyNow(Game& g) { return g.Match().ReadyNow; }
    static std::vector<HitFx>& Hits(Game& g) { return g.Match().Hits; }
    static std::vector<std::string>& Log(Game& g) { return g.Match().Log; }
    static float HitT(Game& g) { return g.Match().HitT; }
    static float PlanTotal(Game& g) { return g.Match().PlanTotal; }
    static int32_t OnlineHeroes(Game& g) { return g.Match().OnlineHeroes; }
    static int32_t OnlineHeroesAlive(Game& g) { return g.Match().OnlineHeroesAlive; }
    static std::optional<Sim::SlotRef>& Selected(Game& g) { return g.Match().Selected; }
};

namespace Testing {

// One player: a headless platform with its game, run in real time (each frame's delta is the time
// since the last one, so the reconnect and plan clocks see what really passed).
class Client {
public:
    explicit Client(std::vector<std::string> args = {}, const std::function<void(TestPlatform&)>& prepare = {}) {
        P.SetArguments(std::move(args));
        if (prepare) prepare(P);
        G = std::make_unique<PrototypeGame>(P);
        _last = std::chrono::steady_clock::now();
        P.Start(*G);
        P.SetDeltaTime(0);
        P.RunFrame(*G); // draws the first screen, so that its labels can be found
    }

    void Frame() {
        const auto now = std::chrono::steady_clock::now();
        P.SetDeltaTime(std::chrono::duration<float>(now - _last).count());
        _last = now;
        P.RunFrame(*G);
    }

    // A frame that lets the given game time pass, however long it really took.
    void FrameAfter(float seconds) {
        _last = std::chrono::steady_clock::now();
        P.SetDeltaTime(seconds);
        P.RunFrame(*G);
    }

    using A = OnlineTestAccess;
    Mode GetMode() { return A::GetMode(*G); }

    // The centre of the last repaint's label with this exact text; none when it was not drawn.
    std::optional<Vec2> Center(std::string_view text) const {
        const DrawCommand* l = P.FindLabel(text);
        if (l == nullptr) return std::nullopt;
        return Vec2{l->Screen.X + l->Screen.Width / 2, l->Screen.Y + l->Screen.Height / 2};
    }
    // Clicks the label's centre and runs a frame; false when the label was not on the screen.
    bool Click(std::string_view text) {
        const auto c = Center(text);
        if (!c) return false;
        P.Click(*c);
        Frame();
        return true;
    }
    void ClickAt(Vec2 px) {
        P.Click(px);
        Frame();
    }
    void Type(Vec2 fieldCentre, const std::string& text) {
        P.Click(fieldCentre);
        P.TypeText(text);
        Frame();
    }
    void Key(KeyCode k) {
        P.KeyDown(k);
        Frame();
    }

    TestPlatform P;
    std::unique_ptr<PrototypeGame> G;

private:
    std::chrono::steady_clock::time_point _last;
};

// Runs frames of every client until done() holds; false when the time ran out first.
inline bool RunUntil(const std::vector<Client*>& clients, const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        for (Client* c : clients) c->Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace Testing
} // namespace Tinderbrisk::Prototype
