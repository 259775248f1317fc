// A client (platform + game) that a test drives frame by frame in real time.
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
#include "Prototype/tests/GameTestHooks.h"

namespace Tinderbrisk::Prototype {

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

    Mode GetMode() { return G->Screen(); }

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
