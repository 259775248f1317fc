// SDL2 platform (desktop Linux, SDL 2.26, SDL2_ttf, SDL2_image): the window layer.
// It implements the host (Host.h) and the drawing core's backend hooks (DrawCore.h: textures, quads,
// text runs, font metrics); groups, clipping, tint and text layout are the shared core's.
//
// Provides:
//  - a resizable, high-DPI aware window (1280 x 720 by default), frames paced to the requested
//    rate (60 by default) by sleeping, so presenting never waits for the display (no vsync);
//    screen saver disabled;
//  - mouse buttons and touch (the first finger) as pointer presses, key presses with Shift, SDL
//    text input for text fields (started only while a field has the focus);
//  - drawing through a Renderer: SDL's (SdlRenderer) on a GPU; the built-in software renderer
//    (SoftwareRenderer) into the window's surface where OpenGL itself runs on the CPU (llvmpipe,
//    softpipe: virtual machines, Xvfb) and without a display; TINDERBRISK_RENDERER=software or
//    =sdl overrides the choice (see RendererChoice); text from SdlFonts;
//  - sound: the effects of SoundSynth mixed in SDL's audio callback (the device opens on the
//    first sound; none: silence, said once in the log); fullscreen on the desktop's resolution;
//  - settings in a key=value file under SDL_GetPrefPath, replaced atomically on every change;
//  - stored files (the saved replays) in the XDG data folder through FileStore;
//  - PNG capture of the drawn frame (read before presenting) with IMG_SavePNG;
//  - headless runs: with SDL_VIDEODRIVER=offscreen or dummy the built-in renderer paints the
//    window's surface (or SDL's software renderer an XRGB8888 surface), so captures work in CI.
// Lacks:
//  - a phone build: no safe-area insets (SDL 2.26 has no API for them, the whole window is
//    the safe area), no on-screen keyboard placement, no handling of a lost graphics context;
//  - a hosting page: PageAddress() is empty unless SdlOptions or TINDERBRISK_PAGE_ADDRESS set it;
//  - the clipboard (no text field pastes yet), multi-touch and mouse-wheel input; key repeat
//    only for Backspace, Delete and arrows.
// Depends on: SDL2, SDL2_image (PNG), SdlFonts (SDL2_ttf), SdlRenderer, SoftwareRenderer with
// SdlWindowSurface.
#include "Prototype/Platform/SdlPlatform.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Prototype/Platform/FileStore.h"
#include "Prototype/Platform/SdlFonts.h"
#include "Prototype/Platform/SdlRenderer.h"
#include "Prototype/Platform/SdlWindowSurface.h"
#include "Prototype/Platform/SoftwareRenderer.h"
#include "Prototype/Platform/SoundSynth.h"

#ifndef TB_VERSION_STRING
#define TB_VERSION_STRING "dev"
#endif

namespace Tinderbrisk::Prototype {
namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

KeyCode MapKey(SDL_Keycode k) {
    if (k >= SDLK_a && k <= SDLK_z) return static_cast<KeyCode>(static_cast<int>(KeyCode::A) + (k - SDLK_a));
    if (k >= SDLK_0 && k <= SDLK_9) return static_cast<KeyCode>(static_cast<int>(KeyCode::Digit0) + (k - SDLK_0));
    if (k >= SDLK_KP_1 && k <= SDLK_KP_9)
        return static_cast<KeyCode>(static_cast<int>(KeyCode::Keypad1) + (k - SDLK_KP_1));
    if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + (k - SDLK_F1));
    switch (k) {
        case SDLK_KP_0: return KeyCode::Keypad0;
        case SDLK_KP_ENTER: return KeyCode::KeypadEnter;
        case SDLK_KP_PLUS: return KeyCode::KeypadPlus;
        case SDLK_KP_MINUS: return KeyCode::KeypadMinus;
        case SDLK_SPACE: return KeyCode::Space;
        case SDLK_RETURN: return KeyCode::Return;
        case SDLK_ESCAPE: return KeyCode::Escape;
        case SDLK_TAB: return KeyCode::Tab;
        case SDLK_BACKSPACE: return KeyCode::Backspace;
        case SDLK_DELETE: return KeyCode::Delete;
        case SDLK_INSERT: return KeyCode::Insert;
        case SDLK_LEFT: return KeyCode::Left;
        case SDLK_RIGHT: return KeyCode::Right;
        case SDLK_UP: return KeyCode::Up;
        case SDLK_DOWN: return KeyCode::Down;
        case SDLK_HOME: return KeyCode::Home;
        case SDLK_END: return KeyCode::End;
        case SDLK_PAGEUP: return KeyCode::PageUp;
        case SDLK_PAGEDOWN: return KeyCode::PageDown;
        case SDLK_MINUS: return KeyCode::Minus;
        case SDLK_EQUALS: return KeyCode::Equals;
        case SDLK_COMMA: return KeyCode::Comma;
        case SDLK_PERIOD: return KeyCode::Period;
        case SDLK_SLASH: return KeyCode::Slash;
        default: return KeyCode::Other;
    }
}

bool Repeats(KeyCode k) {
    return k == KeyCode::Backspace || k == KeyCode::Delete || k == KeyCode::Left || k == KeyCode::Right;
}

RendererChoice ChosenRenderer(RendererChoice asked) {
    if (asked != RendererChoice::Auto) return asked;
    std::string env = Lower(Env("TINDERBRISK_RENDERER"));
    if (env == "software") return RendererChoice::Software;
    if (env == "sdl") return RendererChoice::Sdl;
    // Someone who names an SDL driver wants SDL's renderer.
    const char* driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    if (driver != nullptr && *driver != 0) return RendererChoice::Sdl;
    return RendererChoice::Auto;
}

// Ticks of 100 ns from 0001-01-01 to 1970-01-01.
constexpr std::int64_t UnixEpochTicks = 621355968000000000LL;

} // namespace

struct SdlPlatform::Impl {
    SdlOptions Options;
    SDL_Window* Window = nullptr;
    bool Headless = false;
    bool OwnsSdl = false;
    std::unique_ptr<SdlFonts> Fonts;
    std::unique_ptr<SdlWindowSurface> Surface; // the software renderer's frame buffer
    std::unique_ptr<Prototype::Renderer> Renderer;

    Uint64 Frequency = 1, Start = 0, FrameStart = 0;
    double Deadline = 0; // seconds since start at which the next frame may begin
    float Delta = 0;
    double Unscaled = 0;
    std::uint64_t Frame = 0;
    int Fps = 60;

    std::map<std::string, std::string> Settings;
    std::string SettingsPath;
    FileStore Files{""};
    std::vector<std::string> Args;
    std::string Page;

    std::vector<std::string> PendingCaptures;
    bool QuitFlag = false;
    Vec2 Pointer;
    std::optional<SDL_FingerID> Finger;

    // The sound effects and the voices playing, shared with SDL's audio thread under its lock.
    struct Voice {
        const std::vector<float>* Samples = nullptr;
        std::size_t At = 0;
        float Volume = 1;
    };
    SDL_AudioDeviceID Audio = 0;
    bool AudioTried = false;
    std::string AudioDriverName;
    std::vector<std::vector<float>> Effects;
    std::vector<Voice> Voices;
    std::uint64_t SoundsStarted = 0;

    static void Mix(void* self, Uint8* stream, int bytes) {
        auto& impl = *static_cast<Impl*>(self);
        auto* out = reinterpret_cast<float*>(stream);
        const auto n = static_cast<std::size_t>(bytes) / sizeof(float);
        std::fill(out, out + n, 0.0f);
        for (Voice& v : impl.Voices) {
            const std::vector<float>& s = *v.Samples;
            for (std::size_t i = 0; i < n && v.At < s.size(); ++i, ++v.At) out[i] += s[v.At] * v.Volume;
        }
        std::erase_if(impl.Voices, [](const Voice& v) { return v.At >= v.Samples->size(); });
        for (std::size_t i = 0; i < n; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
    }

    void OpenAudio() {
        AudioTried = true;
        std::string why;
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            why = SDL_GetError();
        } else {
            SDL_AudioSpec want{}, have{};
            want.freq = 44100;
            want.format = AUDIO_F32SYS;
            want.channels = 1;
            want.samples = 1024;
            want.callback = &Impl::Mix;
            want.userdata = this;
            Audio = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
            if (Audio == 0) {
                why = SDL_GetError();
                SDL_QuitSubSystem(SDL_INIT_AUDIO);
            } else {
                for (int i = 0; i < SoundCount; ++i)
                    Effects.push_back(SynthesizeSound(static_cast<SoundId>(i), have.freq));
                AudioDriverName = SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "?";
                SDL_PauseAudioDevice(Audio, 0);
            }
        }
        if (Audio == 0)
            std::fprintf(stderr, "[platform] no audio device (%s): the game plays without sound\n",
                         why.empty() ? "unknown" : why.c_str());
    }

    ~Impl() {
        if (Audio != 0) {
            SDL_CloseAudioDevice(Audio);
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
        Renderer.reset(); // its textures before the window
        Fonts.reset();
        Surface.reset();
        if (Window) SDL_DestroyWindow(Window);
        if (OwnsSdl) SDL_Quit();
    }

    double Now() const {
        return static_cast<double>(SDL_GetPerformanceCounter() - Start) / static_cast<double>(Frequency);
    }

    void OutputSize(int& w, int& h) const {
        if (!Renderer || !Renderer->OutputSize(w, h)) SDL_GetWindowSizeInPixels(Window, &w, &h);
    }

    // Window coordinates to drawable pixels (they differ on high-DPI screens).
    Vec2 ToPixels(float x, float y) const {
        if (Headless || !Window) return {x, y};
        int ww = 1, wh = 1, pw = 1, ph = 1;
        SDL_GetWindowSize(Window, &ww, &wh);
        OutputSize(pw, ph);
        return {x * static_cast<float>(pw) / std::max(1, ww), y * static_cast<float>(ph) / std::max(1, wh)};
    }

    // The clocks of a new frame.
    void AdvanceClocks() {
        Uint64 now = SDL_GetPerformanceCounter();
        double elapsed = static_cast<double>(now - FrameStart) / static_cast<double>(Frequency);
        // A stall (a dragged window, a debugger) counts as at most half a second of game time.
        Delta = Frame == 0 ? 1.0f / static_cast<float>(std::max(1, Fps)) : static_cast<float>(std::min(elapsed, 0.5));
        FrameStart = now;
        Unscaled = static_cast<double>(now - Start) / static_cast<double>(Frequency);
        ++Frame;
    }

    // Sleeps until the next frame is due.
    void PaceFrame() {
        if (!Options.PaceFrames || Fps <= 0) return;
        double period = 1.0 / Fps;
        double t = Now();
        Deadline = std::max(Deadline + period, t - period); // never try to catch up more than a frame
        if (Deadline > t) {
            double wait = Deadline - t;
            if (wait > 0.002) SDL_Delay(static_cast<Uint32>((wait - 0.001) * 1000));
            while (Now() < Deadline) {}
        }
    }

    // One SDL event as a GUI event; false when it is none (motion, window events, quit).
    bool Translate(const SDL_Event& ev, GuiEvent& g) {
        bool take = false;
        switch (ev.type) {
            case SDL_QUIT: QuitFlag = true; break;
            case SDL_WINDOWEVENT:
                // The window's pixels may be gone or stale: the next frame is shown whole.
                if (ev.window.event == SDL_WINDOWEVENT_EXPOSED || ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                    ev.window.event == SDL_WINDOWEVENT_SHOWN || ev.window.event == SDL_WINDOWEVENT_RESTORED)
                    Renderer->Invalidate();
                break;
            case SDL_MOUSEMOTION:
                if (ev.motion.which != SDL_TOUCH_MOUSEID)
                    Pointer = ToPixels(static_cast<float>(ev.motion.x), static_cast<float>(ev.motion.y));
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                if (ev.button.which == SDL_TOUCH_MOUSEID) break;
                Pointer = ToPixels(static_cast<float>(ev.button.x), static_cast<float>(ev.button.y));
                g.Type = ev.type == SDL_MOUSEBUTTONDOWN ? EventType::MouseDown : EventType::MouseUp;
                g.Button = ev.button.button == SDL_BUTTON_LEFT     ? 0
                           : ev.button.button == SDL_BUTTON_RIGHT  ? 1
                           : ev.button.button == SDL_BUTTON_MIDDLE ? 2
                                                                   : 3;
                take = true;
                break;
            case SDL_FINGERDOWN:
            case SDL_FINGERUP:
            case SDL_FINGERMOTION: {
                int w = 0, h = 0;
                OutputSize(w, h);
                Vec2 p{ev.tfinger.x * static_cast<float>(w), ev.tfinger.y * static_cast<float>(h)};
                if (ev.type == SDL_FINGERDOWN && !Finger) {
                    Finger = ev.tfinger.fingerId;
                    Pointer = p;
                    g.Type = EventType::MouseDown;
                    g.Touch = true;
                    take = true;
                } else if (Finger && *Finger == ev.tfinger.fingerId) {
                    Pointer = p;
                    if (ev.type == SDL_FINGERUP) {
                        Finger.reset();
                        g.Type = EventType::MouseUp;
                        g.Touch = true;
                        take = true;
                    }
                }
                break;
            }
            case SDL_KEYDOWN: {
                KeyCode k = MapKey(ev.key.keysym.sym);
                if (ev.key.repeat && !Repeats(k)) break;
                g.Type = EventType::KeyDown;
                g.Key = k;
                g.Shift = (ev.key.keysym.mod & KMOD_SHIFT) != 0;
                take = true;
                break;
            }
            case SDL_TEXTINPUT:
                g.Type = EventType::KeyDown;
                g.Key = KeyCode::None;
                g.Text = ev.text.text;
                take = true;
                break;
            default: break;
        }
        if (take) {
            g.Pointer = Pointer;
            if (ev.type != SDL_KEYDOWN) g.Shift = (SDL_GetModState() & KMOD_SHIFT) != 0;
        }
        return take;
    }

    void LoadSettings() {
        Settings.clear();
        std::ifstream in(SettingsPath, std::ios::binary);
        if (!in) return;
        std::stringstream ss;
        ss << in.rdbuf();
        for (auto& [k, v] : DecodeSettings(ss.str())) Settings[k] = v;
    }

    bool SaveSettings(std::string& error) {
        std::vector<std::pair<std::string, std::string>> entries(Settings.begin(), Settings.end());
        std::string text = EncodeSettings(entries);
        std::string tmp = SettingsPath + ".tmp";
        // The file holds seat tokens, which let their holder take the player's seat: only its owner may
        // read it. The temporary file is made private before anything is written to it (fchmod too, for
        // a leftover one whose mode O_CREAT would keep), and the rename then replaces the old file whole.
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 || ::fchmod(fd, 0600) != 0) {
            if (fd >= 0) ::close(fd);
            error = "cannot write " + tmp;
            return false;
        }
        FILE* f = ::fdopen(fd, "wb");
        if (!f) {
            ::close(fd);
            std::remove(tmp.c_str());
            error = "cannot write " + tmp;
            return false;
        }
        bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        ok = std::fflush(f) == 0 && ok;
        ok = fsync(fileno(f)) == 0 && ok;
        ok = std::fclose(f) == 0 && ok;
        if (!ok || std::rename(tmp.c_str(), SettingsPath.c_str()) != 0) {
            std::remove(tmp.c_str());
            error = "cannot replace " + SettingsPath;
            return false;
        }
        return true;
    }
};

SdlPlatform::SdlPlatform(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

SdlPlatform::~SdlPlatform() = default;

std::unique_ptr<SdlPlatform> SdlPlatform::Open(int argc, char** argv, const SdlOptions& options, std::string& error) {
    auto impl = std::make_unique<Impl>();
    impl->Options = options;
    for (int i = 1; i < argc; ++i)
        if (argv && argv[i]) impl->Args.emplace_back(argv[i]);
    impl->Page = !options.PageAddress.empty() ? options.PageAddress : Env("TINDERBRISK_PAGE_ADDRESS");

    // Fonts first: without them nothing can be drawn, and the message says what is missing.
    impl->Fonts = SdlFonts::Locate(error);
    if (!impl->Fonts) return nullptr;

    // Window surfaces (the built-in renderer's, SDL's software renderer's) go straight to the
    // window (X11 shared memory), not through a texture of an OpenGL that may itself be on the CPU.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "1"); // filtered out below: touches arrive as fingers
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        error = std::string("Could not open a video device: ") + SDL_GetError() +
                "\nWithout a display, run it under xvfb-run (xvfb-run -a ./tinderbrisk ...) or set "
                "SDL_VIDEODRIVER=offscreen.";
        return nullptr;
    }
    impl->OwnsSdl = true;
    // SDL may also fall back to these drivers by itself when there is no display.
    std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    impl->Headless = driver == "offscreen" || driver == "dummy";
    if (!impl->Fonts->Start(error)) return nullptr;

    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    auto [width, height] = std::pair{options.Width, options.Height};
    // A window larger than the screen would open with its bottom or its right side out of reach
    // (a 1024 x 768 screen); centred windows open on the first display. Headless drivers report
    // no real screen, so their windows keep the size asked for.
    SDL_Rect usable{};
    if (!impl->Headless && SDL_GetDisplayUsableBounds(0, &usable) == 0)
        std::tie(width, height) = FitWindow(width, height, usable.w, usable.h);
    impl->Window = SDL_CreateWindow(options.Title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                    std::max(1, width), std::max(1, height), flags);
    if (!impl->Window) {
        error = std::string("Could not open a window: ") + SDL_GetError() +
                "\nWithout a display, run it under xvfb-run or set SDL_VIDEODRIVER=offscreen.";
        return nullptr;
    }
    const RendererChoice choice = ChosenRenderer(options.Renderer);
    // Without a display a software renderer paints an opaque surface: the same pixels on every
    // machine. The built-in one paints the window's surface there too.
    if (impl->Headless && choice == RendererChoice::Sdl) {
        std::string why;
        impl->Renderer = SdlRenderer::Offscreen(options.Width, options.Height, *impl->Fonts, why);
        if (!why.empty()) {
            error = why;
            return nullptr;
        }
    } else if (!impl->Headless && choice != RendererChoice::Software) {
        impl->Renderer = SdlRenderer::ForWindow(impl->Window, choice == RendererChoice::Sdl,
                                                choice == RendererChoice::Auto, *impl->Fonts);
    }
    if (!impl->Renderer) {
        impl->Surface = std::make_unique<SdlWindowSurface>(impl->Window);
        auto software = std::make_unique<SoftwareRenderer>(*impl->Surface, *impl->Fonts);
        if (!software->TakePixels()) {
            error = std::string("Could not draw into the window: ") + SDL_GetError();
            return nullptr;
        }
        impl->Renderer = std::move(software);
    }
    SDL_DisableScreenSaver();
    SDL_StopTextInput(); // on only while a text field has the focus

    if (options.SettingsInMemory) {
        // SettingsPath stays empty: nothing is read, and SetSetting keeps what it is given in memory.
    } else if (!options.SettingsPath.empty()) {
        impl->SettingsPath = options.SettingsPath;
    } else if (char* pref = SDL_GetPrefPath("Tinderbrisk", "Tinderbrisk")) {
        impl->SettingsPath = std::string(pref) + "settings.txt";
        SDL_free(pref);
    }
    if (!impl->SettingsPath.empty()) impl->LoadSettings();
    impl->Files = FileStore(!options.DataPath.empty() ? options.DataPath : FileStore::DefaultRoot());

    impl->Frequency = SDL_GetPerformanceFrequency();
    impl->Start = SDL_GetPerformanceCounter();
    impl->FrameStart = impl->Start;
    return std::unique_ptr<SdlPlatform>(new SdlPlatform(std::move(impl)));
}

// --- the frame ---

void SdlPlatform::RunFrame(App& app) {
    _impl->AdvanceClocks();
    const std::vector<GuiEvent> inputs = TranslateEvents();
    Frame(app, inputs);
    _impl->PaceFrame();
}

std::vector<GuiEvent> SdlPlatform::TranslateEvents() {
    std::vector<GuiEvent> inputs;
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        GuiEvent g;
        if (_impl->Translate(ev, g)) inputs.push_back(std::move(g));
    }
    return inputs;
}

void SdlPlatform::Frame(App& app, const std::vector<GuiEvent>& inputs) {
    Impl& m = *_impl;
    m.Renderer->StartFrame(); // after the events: a resize gives a new window surface
    app.FrameUpdate();
    bool shift = (SDL_GetModState() & KMOD_SHIFT) != 0;
    for (const auto& g : inputs) DispatchGui(app, g);
    GuiEvent layout;
    layout.Type = EventType::Layout;
    layout.Pointer = m.Pointer;
    layout.Shift = shift;
    DispatchGui(app, layout);

    m.Renderer->BeginRepaint();
    GuiEvent repaint = layout;
    repaint.Type = EventType::Repaint;
    DispatchGui(app, repaint);
    m.Renderer->EndRepaint();

    // Captures read the frame before it is presented (presenting may leave the buffer undefined).
    for (const auto& path : m.PendingCaptures) {
        std::string error;
        if (!SavePng(path, error)) Log("[platform] capture failed: " + error);
    }
    m.PendingCaptures.clear();
    m.Renderer->Present();
}

int SdlPlatform::Run(App& app) {
    app.Initialize();
    while (!_impl->QuitFlag) RunFrame(app);
    return 0;
}

// --- screen ---

int SdlPlatform::ScreenWidth() const {
    int w = 0, h = 0;
    _impl->OutputSize(w, h);
    return w;
}

int SdlPlatform::ScreenHeight() const {
    int w = 0, h = 0;
    _impl->OutputSize(w, h);
    return h;
}

Rect SdlPlatform::SafeArea() const {
    int w = 0, h = 0;
    _impl->OutputSize(w, h);
    return {0, 0, static_cast<float>(w), static_cast<float>(h)};
}

float SdlPlatform::DevicePixelRatio() const {
    if (_impl->Headless || !_impl->Window) return 1;
    int ww = 0, wh = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(_impl->Window, &ww, &wh);
    _impl->OutputSize(pw, ph);
    return ww > 0 && pw > 0 ? static_cast<float>(pw) / static_cast<float>(ww) : 1.0f;
}

bool SdlPlatform::Desktop() const {
#if defined(__ANDROID__) || defined(__IPHONEOS__)
    return false;
#else
    // TINDERBRISK_TOUCH=1 draws the screens a touch screen gets (a look at a phone's on a desktop).
    static const bool touch = Env("TINDERBRISK_TOUCH") == "1";
    return !touch;
#endif
}

void SdlPlatform::SetTargetFrameRate(int fps) { _impl->Fps = std::clamp(fps, 0, 1000); }

void SdlPlatform::SetKeepScreenOn(bool on) {
    if (on) SDL_DisableScreenSaver();
    else SDL_EnableScreenSaver();
}

// --- textures and drawing: the renderer's ---

TextureId SdlPlatform::CreateTexture(int width, int height) { return _impl->Renderer->CreateTexture(width, height); }
void SdlPlatform::UpdateTexture(TextureId tex, std::span<const std::uint8_t> rgba) {
    _impl->Renderer->UpdateTexture(tex, rgba);
}
void SdlPlatform::DestroyTexture(TextureId tex) { _impl->Renderer->DestroyTexture(tex); }
bool SdlPlatform::TextureExists(TextureId tex) const { return _impl->Renderer->TextureExists(tex); }
Vec2 SdlPlatform::TextureSize(TextureId tex) const { return _impl->Renderer->TextureSize(tex); }

void SdlPlatform::RenderQuad(const QuadDraw& q) {
    // Nothing to draw asks for no white texture.
    if (!_impl->Renderer->TextureExists(q.Texture) || ColorByte(q.Color.A) == 0) return;
    _impl->Renderer->DrawQuad(q, q.Texture == WhiteTexture());
}

void SdlPlatform::RenderText(const TextDraw& t) { _impl->Renderer->DrawText(t); }

std::pair<int, int> SdlPlatform::FitWindow(int width, int height, int usableWidth, int usableHeight) {
    if (usableWidth > 0) width = std::min(width, usableWidth);
    if (usableHeight > 0) height = std::min(height, usableHeight);
    return {width, height};
}

float SdlPlatform::MeasureRun(std::string_view utf8, float pixelSize, bool bold) {
    return _impl->Fonts->MeasureRun(utf8, pixelSize, bold);
}

float SdlPlatform::LineHeight(float pixelSize, bool bold) { return _impl->Fonts->LineHeight(pixelSize, bold); }

std::uint64_t SdlPlatform::TextRasterizations() const { return _impl->Renderer->TextRasterizations(); }
std::string SdlPlatform::RendererName() const { return _impl->Renderer->Name(); }
double SdlPlatform::PaintedScreens() const { return _impl->Renderer->PaintedScreens(); }
double SdlPlatform::PresentedScreens() const { return _impl->Renderer->PresentedScreens(); }
void SdlPlatform::RepaintWholeFrame() { _impl->Renderer->Invalidate(); }
std::size_t SdlPlatform::CachedTexts() const { return _impl->Renderer->CachedTexts(); }

// --- clocks ---

float SdlPlatform::DeltaTime() const { return _impl->Delta; }
double SdlPlatform::UnscaledTime() const { return _impl->Unscaled; }
double SdlPlatform::RealTimeSinceStartup() const { return _impl->Now(); }

std::int64_t SdlPlatform::LocalNowTicks() const {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::int64_t unix100ns =
        duration_cast<duration<std::int64_t, std::ratio<1, 10000000>>>(now.time_since_epoch()).count();
    std::time_t secs = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&secs, &local);
    return UnixEpochTicks + unix100ns + static_cast<std::int64_t>(local.tm_gmtoff) * 10000000LL;
}

// --- settings and program facts ---

std::optional<std::string> SdlPlatform::GetSetting(const std::string& key) const {
    auto it = _impl->Settings.find(key);
    if (it == _impl->Settings.end()) return std::nullopt;
    return it->second;
}

void SdlPlatform::SetSetting(const std::string& key, const std::string& value) {
    _impl->Settings[key] = value;
    if (_impl->SettingsPath.empty()) return;
    std::string error;
    if (!_impl->SaveSettings(error)) Log("[platform] settings not saved: " + error);
}

const std::vector<std::string>& SdlPlatform::Arguments() const { return _impl->Args; }
std::string SdlPlatform::PageAddress() const { return _impl->Page; }
std::string SdlPlatform::Version() const { return TB_VERSION_STRING; }

void SdlPlatform::Log(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void SdlPlatform::CaptureScreen(const std::string& path) { _impl->PendingCaptures.push_back(path); }
void SdlPlatform::Quit() { _impl->QuitFlag = true; }
bool SdlPlatform::QuitRequested() const { return _impl->QuitFlag; }

void SdlPlatform::PlaySound(SoundId id, float volume) {
    if (!_impl->AudioTried) _impl->OpenAudio();
    const auto i = static_cast<std::size_t>(id);
    if (_impl->Audio == 0 || i >= _impl->Effects.size() || !(volume > 0)) return;
    SDL_LockAudioDevice(_impl->Audio);
    constexpr std::size_t MaxVoices = 16; // a burst of effects never piles up without end
    if (_impl->Voices.size() >= MaxVoices) _impl->Voices.erase(_impl->Voices.begin());
    _impl->Voices.push_back({&_impl->Effects[i], 0, std::min(volume, 1.0f)});
    ++_impl->SoundsStarted;
    SDL_UnlockAudioDevice(_impl->Audio);
}

std::string SdlPlatform::AudioDriver() const { return _impl->Audio != 0 ? _impl->AudioDriverName : std::string(); }
std::uint64_t SdlPlatform::SoundsStarted() const { return _impl->SoundsStarted; }

void SdlPlatform::SetFullscreen(bool on) {
    if (_impl->Headless || !_impl->Window) return;
    if (SDL_SetWindowFullscreen(_impl->Window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0)
        Log(std::string("[platform] fullscreen not changed: ") + SDL_GetError());
}

bool SdlPlatform::CopyText(std::string_view text) {
    // A headless run has no clipboard to speak of: the player copies the link shown instead.
    if (_impl->Headless) return false;
    return SDL_SetClipboardText(std::string(text).c_str()) == 0;
}

void SdlPlatform::SetTextInputActive(bool on) {
    if (on) SDL_StartTextInput();
    else SDL_StopTextInput();
}

bool SdlPlatform::SavePng(const std::string& path, std::string& error) {
    int w = 0, h = 0;
    _impl->OutputSize(w, h);
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 24, SDL_PIXELFORMAT_RGB24);
    if (!s) {
        error = SDL_GetError();
        return false;
    }
    bool ok = _impl->Renderer->ReadPixels(w, h, static_cast<std::uint8_t*>(s->pixels), s->pitch);
    if (ok) ok = IMG_SavePNG(s, path.c_str()) == 0;
    if (!ok) error = path + ": " + SDL_GetError();
    SDL_FreeSurface(s);
    return ok;
}

// --- entry ---

int RunSdl(int argc, char** argv, const std::function<std::unique_ptr<App>(Platform&)>& makeApp,
           const SdlOptions& options) {
    std::string error;
    auto platform = SdlPlatform::Open(argc, argv, options, error);
    if (!platform) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    int status = 0;
    {
        std::unique_ptr<App> app = makeApp(*platform); // gone before the platform's textures
        if (!app) return 1;
        status = platform->Run(*app);
    }
    return status;
}

// --- stored files ---

bool SdlPlatform::WriteStored(std::string_view area, std::string_view name, std::string_view bytes) {
    std::string error;
    if (_impl->Files.Write(area, name, bytes, error)) return true;
    Log("[platform] file not stored: " + error);
    return false;
}

std::optional<std::string> SdlPlatform::ReadStored(std::string_view area, std::string_view name,
                                                   std::size_t maxBytes) const {
    return _impl->Files.Read(area, name, maxBytes);
}

std::vector<std::string> SdlPlatform::ListStored(std::string_view area) const { return _impl->Files.List(area); }

bool SdlPlatform::RemoveStored(std::string_view area, std::string_view name) { return _impl->Files.Remove(area, name); }

// --- settings file ---

std::string EncodeSettings(const std::vector<std::pair<std::string, std::string>>& entries) {
    auto escape = [](const std::string& s, bool key) {
        std::string out;
        for (char c : s) {
            if (c == '\\') out += "\\\\";
            else if (c == '\n') out += "\\n";
            else if (c == '\r') out += "\\r";
            else if (c == '=' && key) out += "\\=";
            else out += c;
        }
        return out;
    };
    std::string text;
    for (const auto& [k, v] : entries) text += escape(k, true) + "=" + escape(v, false) + "\n";
    return text;
}

std::vector<std::pair<std::string, std::string>> DecodeSettings(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? text.size() : end + 1;
        std::string key, value;
        bool inValue = false, separated = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            char c = line[i];
            std::string& target = inValue ? value : key;
            if (c == '\\' && i + 1 < line.size()) {
                char n = line[++i];
                target += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
            } else if (c == '=' && !inValue) {
                inValue = true;
                separated = true;
            } else if (c == '\r' && i + 1 == line.size()) {
                // a file edited on another system
            } else {
                target += c;
            }
        }
        if (separated && !key.empty()) out.emplace_back(std::move(key), std::move(value));
    }
    return out;
}

} // namespace Tinderbrisk::Prototype
