// The headless platform: a first-class implementation for tests and tools, with no window.
// It implements the host (Host.h) and the drawing core's backend hooks (DrawCore.h: textures, quads,
// text runs, font metrics); groups, clipping, tint and text layout are the shared core's.
//
// It records every draw command of the last Repaint pass (Commands()): quads (solid rectangles
// and textures) and labels with their positioned runs, all in screen pixels after the GUI
// transform and clipping, with the clip that applied. Text is measured without fonts:
// each code point advances 0.5 × size pixels (0.55 × size when bold), a line is 1.25 × size
// high. So a 20-unit label "Play" at scale 1 is 40 × 25 pixels.
//
// A test sets the screen (size, safe area, mobile, device pixel ratio), clocks, page address, arguments, settings,
// queues input (Press/Release/Click at a pixel, KeyDown with Shift, TypeText) and runs frames:
//   TestPlatform p; MyGame g(p); p.Start(g);
//   p.Click({100, 200}); p.RunFrame(g);          // FrameUpdate, MouseDown, MouseUp, Layout, Repaint
//   auto* l = p.FindLabel("PLAY SOLO");           // what the last repaint drew
// Settings and stored files live in memory; captures, log lines and sounds are recorded, not written or played.
// Lacks: pixels (nothing is rasterised, so there is nothing to capture) and real fonts.
// Depends on: Platform.h only.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Prototype/Platform/Platform.h"

namespace Tinderbrisk::Prototype {

enum class DrawKind { Quad, Label };

struct DrawCommand {
    DrawKind Kind = DrawKind::Quad;
    Rect Screen;            // pixels, after transform and clip (the label's rectangle for labels)
    Rect Unclipped;         // pixels, after transform only
    Rect Clip;              // the clip in force, pixels
    Prototype::Color Color; // quad: colour × tint; label: text colour × tint
    TextureId Texture = 0;
    Rect Uv;               // quads
    std::string Text;      // labels: the text as given (tags included)
    TextStyle Style;       // labels
    Prototype::Color Tint; // the tint in force
    struct Run {
        std::string Text;
        float PixelSize = 0;
        bool Bold = false;
        Prototype::Color Color; // run colour × tint
        Rect Full, Dest;        // pixels
    };
    std::vector<Run> Runs; // labels: what was drawn of them
};

class TestPlatform : public Platform {
public:
    TestPlatform();
    ~TestPlatform() override;

    // --- what a test sets ---
    void SetScreen(int width, int height); // also resets the safe area to the whole screen
    void SetSafeArea(Rect pixelsBottomLeft) { _safe = pixelsBottomLeft; }
    void SetDesktop(bool desktop) { _desktop = desktop; }
    void SetReducedMotion(bool reduced) { _reducedMotion = reduced; }
    void SetDevicePixelRatio(float ratio) { _pixelRatio = ratio; }
    void SetDeltaTime(float seconds) { _delta = seconds; }
    void SetTime(double secondsSinceStart) { _time = secondsSinceStart; }
    void SetLocalNowTicks(std::int64_t ticks) { _nowTicks = ticks; }
    void SetPageAddress(std::string a) { _page = std::move(a); }
    void SetArguments(std::vector<std::string> args) { _args = std::move(args); }
    void SetVersion(std::string v) { _version = std::move(v); }
    // The page comes back to the foreground (Resumes() counts it).
    void Resume() { ++_resumes; }
    // Measures text with a real font's metrics instead of the fixed-width estimate (a layout test
    // hands in the rasterizer the game draws with); none: back to the estimate.
    struct FontMetrics {
        std::function<float(std::string_view utf8, float pixelSize, bool bold)> Run;
        std::function<float(float pixelSize, bool bold)> Line;
    };
    void SetFontMetrics(FontMetrics m) {
        _metrics = std::move(m);
        FontsChanged();
    }

    // --- input, queued for the next RunFrame (positions in screen pixels) ---
    void MoveTo(Vec2 px) { _pointer = px; }
    void Press(Vec2 px, bool shift = false);
    void Release(Vec2 px, bool shift = false);
    void Click(Vec2 px, bool shift = false) {
        Press(px, shift);
        Release(px, shift);
    }
    // A finger on the touch screen and off it (a press and a release that say they came from a touch).
    void TouchDown(Vec2 px);
    void TouchUp(Vec2 px);
    // A second finger while the first is down: it takes no press of its own (as on the phones), and
    // moving both fingers pinches by the ratio of their distances (TakePinch).
    void SecondFingerDown(Vec2 first, Vec2 second) {
        _fingers = {first, second};
        _twoFingers = true;
    }
    void MoveFingers(Vec2 first, Vec2 second);
    void SecondFingerUp() { _twoFingers = false; }
    void KeyDown(KeyCode k, bool shift = false);
    void TypeText(std::string utf8); // one KeyDown with the text and KeyCode::None
    std::size_t QueuedInputs() const { return _queue.size(); }

    // --- running ---
    void Start(App& app); // app.Initialize()
    // One frame: advance the clocks by DeltaTime(), FrameUpdate, one pass per queued input,
    // Layout, Repaint (recorded), then captures.
    void RunFrame(App& app);
    void RunFrames(App& app, int n) {
        for (int i = 0; i < n; ++i) RunFrame(app);
    }
    // A single pass for one event (no frame, no clocks); Repaint passes are recorded.
    void RunPass(App& app, EventType type);
    int Frames() const { return _frames; }

    // --- what the last Repaint drew ---
    const std::vector<DrawCommand>& Commands() const { return _commands; }
    std::vector<const DrawCommand*> Labels() const;
    std::vector<const DrawCommand*> Quads() const;
    const DrawCommand* FindLabel(std::string_view exactText) const; // first with this text
    const DrawCommand* FindLabelContaining(std::string_view part) const;
    // Passes that ran in the last frame, in order (input passes, Layout, Repaint).
    const std::vector<EventType>& PassTypes() const { return _passTypes; }
    // Event types after each pass of the last frame (Used when something consumed it).
    const std::vector<EventType>& PassResults() const { return _passResults; }

    // --- what the game asked of the platform ---
    const std::vector<std::string>& LogLines() const { return _log; }
    const std::vector<std::string>& Captures() const { return _captures; }
    int TargetFrameRate() const { return _fps; }
    bool KeepScreenOn() const { return _keepOn; }
    bool TextInputActive() const { return _textInput; }
    const std::map<std::string, std::string>& Settings() const { return _settings; }
    // Every sound played so far, in order, with its volume; a test may clear it.
    struct PlayedSound {
        SoundId Id;
        float Volume;
    };
    std::vector<PlayedSound>& Sounds() { return _sounds; }
    bool Fullscreen() const { return _fullscreen; }
    std::vector<std::uint8_t> TexturePixels(TextureId t) const; // bottom row first
    int TextureCount() const { return static_cast<int>(_textures.size()); }
    // Simulates the host dropping a texture (e.g. a lost graphics context).
    void ReleaseTexture(TextureId t) { DestroyTexture(t); }

    // --- Platform ---
    int ScreenWidth() const override { return _width; }
    int ScreenHeight() const override { return _height; }
    Rect SafeArea() const override { return _safe; }
    bool Desktop() const override { return _desktop; }
    bool PrefersReducedMotion() const override { return _reducedMotion; }
    float TakePinch() override {
        const float p = _pinch;
        _pinch = 1;
        return p;
    }
    float DevicePixelRatio() const override { return _pixelRatio; }
    void SetTargetFrameRate(int fps) override { _fps = fps; }
    void SetKeepScreenOn(bool on) override { _keepOn = on; }
    std::uint32_t Resumes() const override { return _resumes; }
    TextureId CreateTexture(int width, int height) override;
    void UpdateTexture(TextureId tex, std::span<const std::uint8_t> rgba) override;
    void DestroyTexture(TextureId tex) override;
    bool TextureExists(TextureId tex) const override;
    Vec2 TextureSize(TextureId tex) const override;
    float DeltaTime() const override { return _delta; }
    double UnscaledTime() const override { return _time; }
    double RealTimeSinceStartup() const override { return _time; }
    std::int64_t LocalNowTicks() const override { return _nowTicks; }
    std::optional<std::string> GetSetting(const std::string& key) const override;
    void SetSetting(const std::string& key, const std::string& value) override;
    const std::vector<std::string>& Arguments() const override { return _args; }
    std::string PageAddress() const override { return _page; }
    std::string Version() const override { return _version; }
    void Log(std::string_view line) override { _log.emplace_back(line); }
    void CaptureScreen(const std::string& path) override { _pendingCaptures.push_back(path); }
    void Quit() override { _quit = true; }
    bool QuitRequested() const override { return _quit; }
    void SetTextInputActive(bool on) override { _textInput = on; }
    void PlaySound(SoundId id, float volume) override { _sounds.push_back({id, volume}); }
    bool CopyText(std::string_view text) override {
        if (!_clipboardWorks) return false;
        _clipboard = std::string(text);
        return true;
    }
    bool CanShare() const override { return _canShare; }
    void Share(std::string_view title, std::string_view link) override {
        _shared.emplace_back(std::string(title) + "\n" + std::string(link));
    }
    void ShowSelectedText(std::string_view text, Rect pixels) override {
        _selectedText = std::string(text);
        _selectedRect = pixels;
    }
    void ReplacePageAddress(std::string_view address) override { _page = std::string(address); }
    // The clipboard and the share sheet as the game used them; a test may refuse the clipboard.
    const std::string& Clipboard() const { return _clipboard; }
    void SetClipboardWorks(bool works) { _clipboardWorks = works; }
    void SetCanShare(bool can) { _canShare = can; }
    const std::vector<std::string>& SharedLinks() const { return _shared; }
    const std::string& SelectedText() const { return _selectedText; }
    bool WriteStored(std::string_view area, std::string_view name, std::string_view bytes) override;
    std::optional<std::string> ReadStored(std::string_view area, std::string_view name,
                                          std::size_t maxBytes) const override;
    std::vector<std::string> ListStored(std::string_view area) const override;
    bool RemoveStored(std::string_view area, std::string_view name) override;
    // The stored files by (area, name); a test may put files there or change them.
    std::map<std::pair<std::string, std::string>, std::string>& StoredFiles() { return _stored; }
    // While set, writes fail as on a full disk.
    void SetStorageFull(bool full) { _storageFull = full; }
    void SetFullscreen(bool on) override { _fullscreen = on; }

    static constexpr float Advance = 0.5f; // per code point, times the pixel size
    static constexpr float BoldAdvance = 0.55f;
    static constexpr float LineFactor = 1.25f;

protected:
    void RenderQuad(const QuadDraw& q) override;
    void RenderText(const TextDraw& t) override;
    void OnLabel(Rect screenRect, std::string_view text, const TextStyle& style) override;
    float MeasureRun(std::string_view utf8, float pixelSize, bool bold) override;
    float LineHeight(float pixelSize, bool bold) override;

private:
    struct Texture {
        int Width = 0, Height = 0;
        std::vector<std::uint8_t> Pixels;
    };
    void Pass(App& app, GuiEvent e);

    int _width = 1280, _height = 720;
    Rect _safe{0, 0, 1280, 720};
    bool _desktop = true;
    bool _reducedMotion = false;
    bool _twoFingers = false;
    std::pair<Vec2, Vec2> _fingers;
    float _pinch = 1;
    float _pixelRatio = 1;
    float _delta = 1.0f / 60;
    double _time = 0;
    std::int64_t _nowTicks = 638000000000000000; // some day in 2022
    std::string _page, _version = "test";
    std::string _clipboard, _selectedText;
    Rect _selectedRect{};
    bool _clipboardWorks = true, _canShare = false;
    std::vector<std::string> _shared;
    std::vector<std::string> _args;
    Vec2 _pointer;
    std::deque<GuiEvent> _queue;
    std::vector<DrawCommand> _commands, _building;
    bool _recording = false;
    std::vector<EventType> _passTypes, _passResults;
    std::vector<std::string> _log, _captures, _pendingCaptures;
    std::map<std::string, std::string> _settings;
    std::map<TextureId, Texture> _textures;
    FontMetrics _metrics;
    TextureId _nextTexture = 1;
    int _fps = 0, _frames = 0;
    std::uint32_t _resumes = 0;
    bool _keepOn = false, _quit = false, _textInput = false, _fullscreen = false;
    std::vector<PlayedSound> _sounds;
    std::map<std::pair<std::string, std::string>, std::string> _stored;
    bool _storageFull = false;
};

} // namespace Tinderbrisk::Prototype
