// A desktop player for tests that drive another client (the browser page): the game on the headless
// platform joins a room by its code through the screens, plays every planning phase (a click on the map
// toward the storm's centre, then Ready) and stops at the end panel. One line per step on stdout; exit
// status 0 once the end panel shows, 1 when something did not happen in time, 2 for a bad command line.
//
//   tinderbrisk-online-peer --server ws://127.0.0.1:PORT/ws --code ABCD [--name Dana] [--seconds 60]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Prototype/tests/TestClient.h"

namespace Tinderbrisk::Prototype {
namespace {

using namespace std::chrono_literals;
using namespace Testing;
using T = TestHooks;

// Screen points of the 1280 x 720 headless screen (as in the online tests).
constexpr Vec2 NameField{640 - 175 + 260, 24 + 70 + 24};
constexpr Vec2 CodeField{640 + 15 + 75, 334 + 32};
constexpr float MapLeft = 4, MapTop = 4, CellPx = 640.0f / 25;

// Frames of the client at about 60 a second (as a window would; the tests' own loop runs flat out)
// until done() holds; false when the time ran out first.
bool RunPaced(Client& c, const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        c.Frame();
        std::this_thread::sleep_for(16ms);
    }
    return true;
}

void Say(const std::string& line) {
    std::printf("peer: %s\n", line.c_str());
    std::fflush(stdout);
}

// One planning phase through the screen: a click on the map up to six cells toward the storm's centre,
// then Ready.
void Play(Client& c, int tick) {
    const Sim::World& w = *c.G->Match().World.get();
    const Sim::Unit& me = *c.G->Match().Me;
    auto toward = [](int32_t from, int32_t to) { return from + std::clamp(to - from, -6, 6); };
    Sim::Cell target{toward(me.Pos.X, w.ZoneCenter.X), toward(me.Pos.Y, w.ZoneCenter.Y)};
    if (target == me.Pos) target = {me.Pos.X + (tick % 2 == 0 ? 2 : -2), me.Pos.Y};
    const Vec2 o = c.G->ViewOrigin();
    const float x =
        std::clamp(MapLeft + (static_cast<float>(target.X) - o.X + 0.5f) * CellPx, MapLeft + 1, MapLeft + 639);
    const float y = std::clamp(MapTop + (static_cast<float>(target.Y) - o.Y + 0.5f) * CellPx, MapTop + 1, MapTop + 639);
    c.ClickAt({x, y});
    c.Key(KeyCode::Space);
}

int Run(const std::string& server, const std::string& code, const std::string& name, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    Client c({"-server", server});
    if (!c.Click("PLAY ONLINE")) {
        Say("FAILED: no PLAY ONLINE button");
        return 1;
    }
    c.Type(NameField, name);
    c.Type(CodeField, code);
    if (!c.Click("Join")) {
        Say("FAILED: no Join button");
        return 1;
    }
    if (!RunPaced(
            c, [&] { return c.GetMode() == Mode::Lobby && c.G->Online().Lobby().has_value(); }, left())) {
        Say("FAILED: no lobby (" + c.G->Online().Status + ")");
        return 1;
    }
    Say("joined room " + c.G->Online().Lobby()->Code + " as " + c.G->Online().MyName());
    if (!RunPaced(
            c, [&] { return c.GetMode() == Mode::Playing && c.G->Match().Me != nullptr; }, left())) {
        Say("FAILED: the match did not start");
        return 1;
    }
    Say("playing, " + std::to_string(c.G->Match().OnlineHeroes) + " heroes");
    int lastPlayed = -1, played = 0;
    const bool over = RunPaced(
        c,
        [&] {
            if (c.GetMode() == Mode::Over) return true;
            if (c.GetMode() != Mode::Playing || c.G->Match().Me == nullptr || !c.G->Match().Me->Alive) return false;
            const int tick = c.G->Match().World.get()->Tick;
            if (tick != lastPlayed) {
                lastPlayed = tick;
                Play(c, tick);
                ++played;
            }
            return false;
        },
        left());
    if (!over) {
        Say("FAILED: no end panel after " + std::to_string(played) + " phases played");
        return 1;
    }
    c.Frame();
    const int placement = c.G->Match().Me ? c.G->Match().Me->Placement : 0;
    const std::string shown =
        placement == 1 ? "VICTORY"
                       : "#" + std::to_string(placement) + " of " + std::to_string(c.G->Match().OnlineHeroes);
    if (c.P.FindLabel(shown) == nullptr || c.P.FindLabel("Back to lobby") == nullptr) {
        Say("FAILED: the end panel does not show " + shown);
        return 1;
    }
    Say("end panel: " + shown + " after " + std::to_string(played) + " phases played");
    return 0;
}

} // namespace
} // namespace Tinderbrisk::Prototype

int main(int argc, char** argv) {
    std::string server, code, name = "Dana";
    int seconds = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--server") server = v;
        else if (a == "--code") code = v;
        else if (a == "--name") name = v;
        else if (a == "--seconds") seconds = std::clamp(std::atoi(v.c_str()), 1, 600);
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (server.empty() || code.empty() || argc % 2 == 0) {
        std::fprintf(stderr, "usage: %s --server URL --code CODE [--name NAME] [--seconds N]\n", argv[0]);
        return 2;
    }
    return Tinderbrisk::Prototype::Run(server, code, name, seconds);
}
