// The platform seam: everything the client needs of its host (Host) and the drawing core every
// platform shares (DrawCore), joined with the GUI passes that drive an App. The game and the toolkit
// see only this class; SdlPlatform, WebPlatform and TestPlatform implement the host part and the
// drawing core's backend hooks.
//
// How a frame runs (the same on every implementation):
//   1. App::FrameUpdate() once.
//   2. For every queued input (pointer press/release, key press, typed text) one GUI pass:
//      the platform sets Event() to that input and calls App::DrawGui().
//   3. One Layout pass, then one Repaint pass (App::DrawGui() each time).
//   4. Pending CaptureScreen() requests are written from the repainted frame, then it is shown.
// Drawing primitives do nothing outside Repaint, so a pass for input costs no drawing.
//
// The values (Rect, Color, GuiEvent, TextStyle...) are in GuiTypes.h, the host's part in Host.h,
// coordinates, groups, textures and drawing in DrawCore.h, text layout in TextLayout.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Prototype/Platform/DrawCore.h"
#include "Prototype/Platform/GuiTypes.h"
#include "Prototype/Platform/Host.h"

namespace Tinderbrisk::Prototype {

// What the platform drives. The game implements it.
class App {
public:
    virtual ~App() = default;
    virtual void Initialize() {}
    virtual void FrameUpdate() {}
    virtual void DrawGui() = 0;
};

class Platform;

// What a toolkit keeps from pass to pass (which control holds the press or the keyboard). The
// platform holds one, so every toolkit object over it shares it, and tells it when each pass
// begins and ends, so that every pass starts from the same state.
class PassState {
public:
    virtual ~PassState() = default;
    virtual void BeginPass(const GuiEvent& e) = 0;
    // After the app's pass, with the groups it left open closed.
    virtual void EndPass(Platform& platform, const GuiEvent& e) = 0;
};

class Platform : public Host, public DrawCore {
public:
    ~Platform() override;

    // The toolkit's state (see PassState); null until a toolkit sets one.
    PassState* ToolkitState() const { return _toolkit.get(); }
    void SetToolkitState(std::unique_ptr<PassState> state) { _toolkit = std::move(state); }

    // Runs one GUI pass of app for event e: resets the per-pass state, calls app.DrawGui(),
    // then closes what the pass left open. Every implementation dispatches through this.
    void DispatchGui(App& app, const GuiEvent& e);
    // How many passes have run.
    std::uint64_t PassCount() const { return _passes; }

protected:
    Platform() = default;
    // The drawing surface is the host's screen.
    Rect SurfaceRect() const final {
        return {0, 0, static_cast<float>(ScreenWidth()), static_cast<float>(ScreenHeight())};
    }

private:
    std::unique_ptr<PassState> _toolkit;
    std::uint64_t _passes = 0;
};

// Undoes %XX escapes (URI data); a malformed escape is kept as it is. '+' stays '+'.
std::string PercentDecode(std::string_view s);

} // namespace Tinderbrisk::Prototype
