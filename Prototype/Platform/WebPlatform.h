// The browser platform: the game in a web page (the Emscripten build; see WebPlatform.cpp for what
// it provides and what it lacks). This header includes nothing of Emscripten.
//
//   int main() {
//     return RunWeb([](Platform& p) { return std::make_unique<MyGame>(p); });
//   }
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Prototype/Platform/Platform.h"
#include "Prototype/Platform/WebPlatform.Page.h"

namespace Tinderbrisk::Prototype {

class WebPlatform : public Platform {
public:
    // Opens the canvas and the fonts; null with error set (meant for the page) when they cannot.
    static std::unique_ptr<WebPlatform> Open(std::string& error);
    ~WebPlatform() override;

    // Initialize, then one frame per animation frame of the page until Quit(). Returns at once.
    void Start(std::unique_ptr<App> app);

    int ScreenWidth() const override;
    int ScreenHeight() const override;
    Rect SafeArea() const override;
    bool Desktop() const override;
    bool PrefersReducedMotion() const override;
    float TakePinch() override;
    float DevicePixelRatio() const override;
    void SetTargetFrameRate(int fps) override;
    // The page's screen wake lock and its returns to the foreground (WebPlatform.Awake.cpp).
    void SetKeepScreenOn(bool on) override;
    std::uint32_t Resumes() const override;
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
    // In the page's local storage (WebPlatform.Storage.cpp).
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
    void PlaySound(SoundId id, float volume) override;
    void SetFullscreen(bool on) override;
    // Passing a link on (WebPlatform.Share.cpp): the Clipboard API where the page is a secure context,
    // the Web Share API where the browser has it, and the link shown selected in a field of the page
    // where the clipboard says no.
    bool CopyText(std::string_view text) override;
    bool CopyRefusedSince() override;
    bool CanShare() const override;
    void Share(std::string_view title, std::string_view link) override;
    void ShowSelectedText(std::string_view text, Rect pixels) override;
    void ReplacePageAddress(std::string_view address) override;

    struct Impl;

protected:
    void RenderQuad(const QuadDraw& q) override;
    void RenderText(const TextDraw& t) override;
    void OnLabel(Rect screenRect, std::string_view text, const TextStyle& style) override;
    float MeasureRun(std::string_view utf8, float pixelSize, bool bold) override;
    float LineHeight(float pixelSize, bool bold) override;

private:
    explicit WebPlatform(std::unique_ptr<Impl> impl);
    // One animation frame: clocks, queued input as GUI events, the frame, the changed tiles shown.
    bool Frame(double now);
    static int OnAnimationFrame(double now, void* user);
    std::unique_ptr<Impl> _impl;
};

// Opens the platform, makes the app on it and starts its frames; the page keeps running after
// main returns. Returns 1 (after showing why on the page) when the platform cannot start.
int RunWeb(const std::function<std::unique_ptr<App>(Platform&)>& makeApp);

} // namespace Tinderbrisk::Prototype
