// The SDL2 platform the game runs on (desktop Linux; see SdlPlatform.cpp for what it provides
// and what it lacks). This header includes no SDL: programs that use it need not see SDL.
//
//   int main(int argc, char** argv) {
//     return RunSdl(argc, argv, [](Platform& p) { return std::make_unique<MyGame>(p); });
//   }
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Prototype/Platform/Platform.h"

namespace Tinderbrisk::Prototype {

// How frames are drawn.
enum class RendererChoice {
    // TINDERBRISK_RENDERER ("software" or "sdl") when set; else an SDL renderer that SDL_RENDER_DRIVER
    // names; else SDL's accelerated renderer, unless its OpenGL runs on the CPU (llvmpipe, softpipe),
    // where the built-in software renderer (SoftwareRenderer) is several times faster.
    Auto,
    Software, // the built-in CPU renderer into the window surface
    Sdl,      // SDL_Renderer (SdlRenderer: the GPU, or whatever SDL_RENDER_DRIVER names)
};

struct SdlOptions {
    int Width = 1280; // window size in screen coordinates
    int Height = 720;
    std::string Title = "Tinderbrisk";
    // Address of the hosting page; a desktop has none. Empty means: the environment variable
    // TINDERBRISK_PAGE_ADDRESS when set, else empty.
    std::string PageAddress;
    // Sleep to hold the requested frame rate. Tests turn it off.
    bool PaceFrames = true;
    // Where the settings file lives; empty means the per-user folder from SDL_GetPrefPath.
    std::string SettingsPath;
    // The folder of the stored files (see FileStore); empty means FileStore::DefaultRoot().
    std::string DataPath;
    // Settings for this run only: no file is read or written (screenshots, benchmarks).
    bool SettingsInMemory = false;
    RendererChoice Renderer = RendererChoice::Auto;
};

class SdlPlatform : public Platform {
public:
    // Opens the window, renderer and fonts. On failure returns null and sets error to a message
    // meant for the user (missing fonts: which files were looked for where; no display: how to
    // run headless).
    static std::unique_ptr<SdlPlatform> Open(int argc, char** argv, const SdlOptions& options, std::string& error);
    // The window size asked for, made no larger than the usable part of the screen it opens on
    // (bounds of zero or less: unknown, the size stays).
    static std::pair<int, int> FitWindow(int width, int height, int usableWidth, int usableHeight);
    ~SdlPlatform() override;

    // One frame: the clocks, the queued input as GUI events, the frame itself, frame pacing.
    void RunFrame(App& app);
    // Initialize, then frames until Quit() or the window is closed. Returns the exit status.
    int Run(App& app);

    // Text rasterisations so far (a repaint of an unchanged screen adds none).
    std::uint64_t TextRasterizations() const;
    // Number of text textures currently cached.
    std::size_t CachedTexts() const;
    // What draws the frames: "software", or "sdl " and SDL's renderer (with the OpenGL renderer's name).
    std::string RendererName() const;
    // The built-in renderer's last frame, in whole screens: pixels painted (its overdraw) and pixels
    // shown (what changed: unchanged parts are neither painted nor shown again); 0 with SDL's.
    double PaintedScreens() const;
    double PresentedScreens() const;
    // The next frame is painted and shown whole, as if all of it had changed.
    void RepaintWholeFrame();
    // Pixel size of the drawable area (may differ from the window size on high-DPI screens).
    int ScreenWidth() const override;
    int ScreenHeight() const override;
    Rect SafeArea() const override;
    bool Desktop() const override;
    // Drawable pixels per window coordinate (2 on a high-DPI screen that SDL scales).
    float DevicePixelRatio() const override;
    void SetTargetFrameRate(int fps) override;
    void SetKeepScreenOn(bool on) override;
    TextureId CreateTexture(int width, int height) override;
    void UpdateTexture(TextureId tex, std::span<const std::uint8_t> rgba) override;
    void DestroyTexture(TextureId tex) override;
    bool TextureExists(TextureId tex) const override;
    Vec2 TextureSize(TextureId tex) const override;
    float DeltaTime() const override;
    double UnscaledTime() const override;
    double RealTimeSinceStartup() const override;
    std::int64_t LocalNowTicks() const override;
    std::optional<std::string> GetSetting(const std::string& key) const override;
    void SetSetting(const std::string& key, const std::string& value) override;
    bool WriteStored(std::string_view area, std::string_view name, std::string_view bytes) override;
    std::optional<std::string> ReadStored(std::string_view area, std::string_view name,
                                          std::size_t maxBytes) const override;
    std::vector<std::string> ListStored(std::string_view area) const override;
    bool RemoveStored(std::string_view area, std::string_view name) override;
    const std::vector<std::string>& Arguments() const override;
    std::string PageAddress() const override;
    std::string Version() const override;
    void Log(std::string_view line) override;
    void CaptureScreen(const std::string& path) override;
    void Quit() override;
    bool QuitRequested() const override;
    void SetTextInputActive(bool on) override;
    // Mixed in SDL's audio callback; the device opens on the first sound. Without one the game
    // stays silent and the log says so once.
    void PlaySound(SoundId id, float volume) override;
    void SetFullscreen(bool on) override;
    bool CopyText(std::string_view text) override;
    // The audio driver sounds play through; empty before the first sound and without a device.
    std::string AudioDriver() const;
    // Sounds started on the device so far.
    std::uint64_t SoundsStarted() const;

    // Writes the current frame to a PNG now (a test's way to capture without a game).
    bool SavePng(const std::string& path, std::string& error);

    struct Impl;

protected:
    void RenderQuad(const QuadDraw& q) override;
    void RenderText(const TextDraw& t) override;
    float MeasureRun(std::string_view utf8, float pixelSize, bool bold) override;
    float LineHeight(float pixelSize, bool bold) override;

private:
    explicit SdlPlatform(std::unique_ptr<Impl> impl);
    // SDL's queued events as GUI events (window and quit events are handled on the way).
    std::vector<GuiEvent> TranslateEvents();
    // App::FrameUpdate, one GUI pass per input, Layout, Repaint, captures, present.
    void Frame(App& app, const std::vector<GuiEvent>& inputs);
    std::unique_ptr<Impl> _impl;
};

// Opens the SDL platform, makes the app on it and runs it. Returns 1 (after printing why on
// stderr) when the platform cannot start.
int RunSdl(int argc, char** argv, const std::function<std::unique_ptr<App>(Platform&)>& makeApp,
           const SdlOptions& options = {});

// Settings file format, exposed for tests: one "key=value" per line, with '\\', '\n', '\r'
// and '=' (in keys) escaped by a backslash.
std::string EncodeSettings(const std::vector<std::pair<std::string, std::string>>& entries);
std::vector<std::pair<std::string, std::string>> DecodeSettings(std::string_view text);

} // namespace Tinderbrisk::Prototype
