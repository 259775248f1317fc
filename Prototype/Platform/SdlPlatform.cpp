// SDL2 platform (desktop Linux, SDL 2.26, SDL2_ttf, SDL2_image).
//
// Provides:
//  - a resizable, high-DPI aware window (1280 x 720 by default), frames paced to the requested
//    rate (60 by default), screen saver disabled;
//  - mouse buttons and touch (the first finger) as pointer presses, key presses with Shift, SDL
//    text input for text fields (started only while a field has the focus);
//  - drawing, on a GPU, with SDL_Renderer: textured quads and solid rectangles (quads of a white
//    texture) through SDL_RenderGeometry with exact uv parts, one call for each run of quads that
//    share a texture; texts share one atlas texture and are clipped by their quads' corners, so a
//    screen of labels and boxes takes few calls;
//  - where OpenGL itself runs on the CPU (llvmpipe, softpipe: virtual machines, Xvfb), and
//    without a display, drawing with the built-in software renderer (SoftwareCanvas) instead: it
//    paints the same things several times faster there and shows only the tiles that changed;
//    TINDERBRISK_RENDERER=software or =sdl overrides the choice (see SdlRenderer);
//  - text from DejaVu Sans / DejaVu Sans Bold through SDL2_ttf, rasterised once per (text, pixel
//    size, weight) and cached; colour is applied when drawing;
//  - RGBA textures with nearest filtering and clamped edges;
//  - settings in a key=value file under SDL_GetPrefPath, replaced atomically on every change;
//  - PNG capture of the drawn frame (read before presenting) with IMG_SavePNG;
//  - headless runs: with SDL_VIDEODRIVER=offscreen or dummy it renders with the built-in
//    software renderer into an XRGB8888 surface, so captures work in CI without a display;
//  - no vsync: frames are paced by sleeping, so presenting never waits for the display.
// Lacks:
//  - a phone build: no safe-area insets (SDL 2.26 has no API for them, the whole window is
//    the safe area), no on-screen keyboard placement, no handling of a lost graphics context;
//  - a hosting page: PageAddress() is empty unless SdlOptions or TINDERBRISK_PAGE_ADDRESS set it;
//  - multi-touch and mouse-wheel input; key repeat only for Backspace, Delete and arrows.
#include "Platform/SdlPlatform.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <unordered_map>

#include <unistd.h>

#include "Platform/SoftwareCanvas.h"

#ifndef TB_VERSION_STRING
#define TB_VERSION_STRING "dev"
#endif

namespace Tinderbrisk::Prototype {
namespace {

constexpr const char* RegularFont = "DejaVuSans.ttf";
constexpr const char* BoldFont = "DejaVuSans-Bold.ttf";
// Normal hinting: light hinting runs "rn" together into "m" at the small sizes of the tiles.
constexpr int FontHinting = TTF_HINTING_NORMAL;
constexpr std::uint64_t TextCacheKeepFrames = 120; // unused text textures are dropped after this

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::vector<std::string> FontDirectories() {
    std::vector<std::string> dirs;
    if (auto d = Env("TINDERBRISK_FONT_DIR"); !d.empty()) dirs.push_back(d);
    dirs.push_back("/usr/share/fonts/truetype/dejavu");
    dirs.push_back("/usr/share/fonts/TTF");
    dirs.push_back("/usr/share/fonts/dejavu");
    dirs.push_back("/usr/share/fonts/dejavu-sans-fonts");
    dirs.push_back("/usr/share/fonts/truetype");
    dirs.push_back("/usr/local/share/fonts");
    std::string home = Env("HOME");
    if (auto x = Env("XDG_DATA_HOME"); !x.empty()) dirs.push_back(x + "/fonts");
    if (!home.empty()) {
        dirs.push_back(home + "/.local/share/fonts");
        dirs.push_back(home + "/.fonts");
    }
    dirs.push_back("/usr/share/fonts");
    return dirs;
}

std::string FindFont(const std::vector<std::string>& dirs, const char* file) {
    std::error_code ec;
    for (const auto& d : dirs) {
        std::filesystem::path p = std::filesystem::path(d) / file;
        if (std::filesystem::is_regular_file(p, ec)) return p.string();
    }
    return {};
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

Uint8 ToByte(float v) { return static_cast<Uint8>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

SDL_Color ToSdl(const Color& c) { return {ToByte(c.R), ToByte(c.G), ToByte(c.B), ToByte(c.A)}; }

Rgba8 ToRgba8(SDL_Color c) { return {c.r, c.g, c.b, c.a}; }

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Whether the renderer draws on the CPU: SDL's own software renderer, or OpenGL that is itself a
// software rasteriser (SDL reports those as accelerated). Sets name to the renderer's name and,
// for OpenGL, the driver's.
bool DrawsOnTheCpu(SDL_Renderer* renderer, std::string& name) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0) return false;
    name = info.name ? info.name : "unknown";
    if ((info.flags & SDL_RENDERER_SOFTWARE) != 0) return true;
    // The OpenGL renderers leave their context current once created.
    if (std::string(name).rfind("opengl", 0) != 0 || SDL_GL_GetCurrentContext() == nullptr) return false;
    using GetString = const unsigned char* (*)(unsigned int);
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    constexpr unsigned int GlRenderer = 0x1F01;
    const unsigned char* text = getString ? getString(GlRenderer) : nullptr;
    if (text == nullptr) return false;
    std::string gl = reinterpret_cast<const char*>(text);
    name += " (" + gl + ")";
    gl = Lower(gl);
    for (const char* cpu : {"llvmpipe", "softpipe", "software rasterizer", "swrast"})
        if (gl.find(cpu) != std::string::npos) return true;
    return false;
}

SdlRenderer ChosenRenderer(SdlRenderer asked) {
    if (asked != SdlRenderer::Auto) return asked;
    std::string env = Lower(Env("TINDERBRISK_RENDERER"));
    if (env == "software") return SdlRenderer::Software;
    if (env == "sdl") return SdlRenderer::Sdl;
    // Someone who names an SDL driver wants SDL's renderer.
    const char* driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    if (driver != nullptr && *driver != 0) return SdlRenderer::Sdl;
    return SdlRenderer::Auto;
}

int ToPixel(float v) { return static_cast<int>(std::clamp(std::floor(v + 0.5f), -1e9f, 1e9f)); }

// Ticks of 100 ns from 0001-01-01 to 1970-01-01.
constexpr std::int64_t UnixEpochTicks = 621355968000000000LL;

} // namespace

struct SdlPlatform::Impl {
    SdlOptions Options;
    SDL_Window* Window = nullptr;
    SDL_Renderer* Renderer = nullptr;
    SDL_Surface* Target = nullptr; // headless: SDL's software renderer draws here
    bool Headless = false;
    // The built-in software renderer: it paints Surface, which is the window surface, or
    // Staging when the window surface has another pixel format.
    bool Software = false;
    SoftwareCanvas Canvas;
    SDL_Surface* Surface = nullptr;
    SDL_Surface* WindowSurface = nullptr; // owned by SDL
    SDL_Surface* Staging = nullptr;
    std::string RendererName;
    bool OwnsTtf = false, OwnsSdl = false;

    std::string RegularPath, BoldPath;
    std::map<std::pair<int, bool>, TTF_Font*> Fonts;

    struct CachedText {
        SDL_Texture* Texture = nullptr; // its own, when it does not fit the atlas
        SDL_Rect Place{0, 0, 0, 0};     // in the atlas, else
        SoftwareCanvas::Mask Mask;      // the software renderer's form
        int Width = 0, Height = 0;
        std::uint64_t LastUsed = 0;
    };
    // SDL's renderer: texts are packed on shelves (rows of one height) of one texture. When it is
    // full it starts over empty and the texts on screen are rasterised again.
    SDL_Texture* Atlas = nullptr;
    int AtlasSize = 0;
    struct Shelf {
        int Y = 0, Height = 0, X = 0;
    };
    std::vector<Shelf> Shelves;
    int ShelvesEnd = 0; // the first row below the shelves
    // SDL's renderer: consecutive quads of one texture, given to SDL_RenderGeometry together.
    SDL_Texture* BatchTexture = nullptr;
    std::vector<SDL_Vertex> BatchVertices;
    std::vector<int> BatchIndices;
    std::unordered_map<std::string, CachedText> Texts;
    std::unordered_map<std::string, float> Widths;
    std::uint64_t Rasterizations = 0;

    struct Tex {
        SDL_Texture* Texture = nullptr;
        SoftwareCanvas::Image Image; // the software renderer's form
        int Width = 0, Height = 0;
    };
    std::map<TextureId, Tex> Textures;
    TextureId NextTexture = 1;

    Uint64 Frequency = 1, Start = 0, FrameStart = 0;
    double Deadline = 0; // seconds since start at which the next frame may begin
    float Delta = 0;
    double Unscaled = 0;
    std::uint64_t Frame = 0;
    int Fps = 60;

    std::map<std::string, std::string> Settings;
    std::string SettingsPath;
    std::vector<std::string> Args;
    std::string Page;

    std::vector<std::string> PendingCaptures;
    bool QuitFlag = false;
    Vec2 Pointer;
    std::optional<SDL_FingerID> Finger;

    ~Impl() {
        for (auto& [k, t] : Texts)
            if (t.Texture) SDL_DestroyTexture(t.Texture);
        if (Atlas) SDL_DestroyTexture(Atlas);
        for (auto& [k, t] : Textures) SDL_DestroyTexture(t.Texture);
        for (auto& [k, f] : Fonts) TTF_CloseFont(f);
        if (Renderer) SDL_DestroyRenderer(Renderer);
        if (Target) SDL_FreeSurface(Target);
        if (Staging) SDL_FreeSurface(Staging);
        if (Window) SDL_DestroyWindow(Window);
        if (OwnsTtf) TTF_Quit();
        if (OwnsSdl) SDL_Quit();
    }

    double Now() const {
        return static_cast<double>(SDL_GetPerformanceCounter() - Start) / static_cast<double>(Frequency);
    }

    void OutputSize(int& w, int& h) const {
        if (SDL_Surface* s = Surface ? Surface : Target) {
            w = s->w;
            h = s->h;
            return;
        }
        if (Software || SDL_GetRendererOutputSize(Renderer, &w, &h) != 0) SDL_GetWindowSizeInPixels(Window, &w, &h);
    }

    // The software renderer's surface for this frame; after a resize SDL makes a new window surface.
    void AcquireFrame() {
        if (!Software) return;
        SDL_Surface* last = WindowSurface;
        WindowSurface = SDL_GetWindowSurface(Window);
        Surface = nullptr;
        // Another surface (or none) holds none of the last frame: the next one is painted whole.
        if (WindowSurface != last || WindowSurface == nullptr) Canvas.Invalidate();
        if (WindowSurface == nullptr) return;
        Uint32 format = WindowSurface->format->format;
        if (format == SDL_PIXELFORMAT_XRGB8888 || format == SDL_PIXELFORMAT_ARGB8888) {
            Surface = WindowSurface;
            return;
        }
        if (!Staging || Staging->w != WindowSurface->w || Staging->h != WindowSurface->h) {
            if (Staging) SDL_FreeSurface(Staging);
            Staging =
                SDL_CreateRGBSurfaceWithFormat(0, WindowSurface->w, WindowSurface->h, 32, SDL_PIXELFORMAT_XRGB8888);
            if (Staging) SDL_SetSurfaceBlendMode(Staging, SDL_BLENDMODE_NONE);
        }
        Surface = Staging;
    }

    // Shows the parts of the frame that changed; nothing when nothing did.
    void PresentSoftware() {
        const auto& damage = Canvas.Damage();
        if (!Surface || damage.empty()) return;
        std::vector<SDL_Rect> rects;
        rects.reserve(damage.size());
        for (const PixelRect& d : damage) rects.push_back({d.X0, d.Y0, d.X1 - d.X0, d.Y1 - d.Y0});
        bool ok = true;
        if (Surface == Staging)
            for (SDL_Rect r : rects) ok = SDL_BlitSurface(Staging, &r, WindowSurface, &r) == 0 && ok;
        ok = ok && SDL_UpdateWindowSurfaceRects(Window, rects.data(), static_cast<int>(rects.size())) == 0;
        if (!ok) Canvas.Invalidate(); // shown whole next time
    }

    // Window coordinates to drawable pixels (they differ on high-DPI screens).
    Vec2 ToPixels(float x, float y) const {
        if (Headless || !Window) return {x, y};
        int ww = 1, wh = 1, pw = 1, ph = 1;
        SDL_GetWindowSize(Window, &ww, &wh);
        OutputSize(pw, ph);
        return {x * static_cast<float>(pw) / std::max(1, ww), y * static_cast<float>(ph) / std::max(1, wh)};
    }

    TTF_Font* Font(int pixelSize, bool bold) {
        auto key = std::make_pair(pixelSize, bold);
        if (auto it = Fonts.find(key); it != Fonts.end()) return it->second;
        TTF_Font* f = TTF_OpenFont(bold ? BoldPath.c_str() : RegularPath.c_str(), pixelSize);
        if (f) TTF_SetFontHinting(f, FontHinting);
        Fonts[key] = f;
        return f;
    }

    // The cache key of a text, built in a buffer kept between calls: looking up a cached text,
    // hundreds of times a frame, allocates nothing.
    std::string KeyBuffer;
    const std::string& TextKey(std::string_view text, int size, bool bold) {
        KeyBuffer.clear();
        char number[16];
        KeyBuffer.append(number, std::to_chars(number, number + sizeof number, size).ptr);
        KeyBuffer += bold ? 'b' : 'r';
        KeyBuffer += ':';
        KeyBuffer += text;
        return KeyBuffer;
    }

    CachedText* Rasterized(std::string_view text, int size, bool bold) {
        const std::string& key = TextKey(text, size, bold);
        auto it = Texts.find(key);
        if (it == Texts.end()) {
            TTF_Font* f = Font(size, bold);
            if (!f) return nullptr;
            std::string s(text);
            // White glyphs: the colour is applied when drawing, so a fading or recoloured text is
            // not rasterised again.
            SDL_Surface* surf = TTF_RenderUTF8_Blended(f, s.c_str(), SDL_Color{255, 255, 255, 255});
            ++Rasterizations;
            CachedText c;
            if (surf && Software) {
                c.Width = surf->w;
                c.Height = surf->h;
                CoverageOf(surf, c.Mask);
                SDL_FreeSurface(surf);
            } else if (surf) {
                c.Width = surf->w;
                c.Height = surf->h;
                if (!PlaceInAtlas(surf, c.Place)) {
                    c.Texture = SDL_CreateTextureFromSurface(Renderer, surf);
                    if (c.Texture) {
                        SDL_SetTextureBlendMode(c.Texture, SDL_BLENDMODE_BLEND);
                        SDL_SetTextureScaleMode(c.Texture, SDL_ScaleModeNearest);
                    }
                }
                SDL_FreeSurface(surf);
            }
            it = Texts.emplace(key, std::move(c)).first;
        }
        it->second.LastUsed = Frame;
        return &it->second;
    }

    // Copies a text surface into the atlas (a pixel apart from its neighbours); false when it cannot.
    bool PlaceInAtlas(SDL_Surface* surf, SDL_Rect& place) {
        if (!Atlas) {
            SDL_RendererInfo info{};
            SDL_GetRendererInfo(Renderer, &info);
            AtlasSize = 2048;
            if (info.max_texture_width > 0) AtlasSize = std::min(AtlasSize, info.max_texture_width);
            if (info.max_texture_height > 0) AtlasSize = std::min(AtlasSize, info.max_texture_height);
            Atlas =
                SDL_CreateTexture(Renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, AtlasSize, AtlasSize);
            if (!Atlas) return false;
            SDL_SetTextureBlendMode(Atlas, SDL_BLENDMODE_BLEND);
            SDL_SetTextureScaleMode(Atlas, SDL_ScaleModeNearest);
        }
        const int w = surf->w + 1, h = surf->h + 1;
        if (w > AtlasSize / 2 || h > AtlasSize / 8) return false; // rare: a texture of its own
        if (!FindShelf(w, h, place)) {
            // Full: start over. Texts drawn earlier in this frame are already with SDL, which draws
            // them before the atlas changes.
            FlushQuads();
            for (auto it = Texts.begin(); it != Texts.end();) {
                if (it->second.Texture) ++it;
                else it = Texts.erase(it);
            }
            Shelves.clear();
            ShelvesEnd = 0;
            if (!FindShelf(w, h, place)) return false;
        }
        place.w = surf->w;
        place.h = surf->h;
        SDL_Surface* argb = surf->format->format == SDL_PIXELFORMAT_ARGB8888
                                ? surf
                                : SDL_ConvertSurfaceFormat(surf, SDL_PIXELFORMAT_ARGB8888, 0);
        if (!argb) return false;
        FlushQuads();
        bool ok = SDL_UpdateTexture(Atlas, &place, argb->pixels, argb->pitch) == 0;
        if (argb != surf) SDL_FreeSurface(argb);
        return ok;
    }

    bool FindShelf(int w, int h, SDL_Rect& place) {
        for (Shelf& s : Shelves) {
            // A shelf not much taller than the text, so that little is wasted.
            if (s.Height >= h && s.Height <= h + h / 4 + 1 && s.X + w <= AtlasSize) {
                place = {s.X, s.Y, w, h};
                s.X += w;
                return true;
            }
        }
        if (ShelvesEnd + h > AtlasSize) return false;
        Shelves.push_back({ShelvesEnd, h, w});
        place = {0, ShelvesEnd, w, h};
        ShelvesEnd += h;
        return true;
    }

    // One quad: the corners in pixels and in normalised texture coordinates.
    void Quad(SDL_Texture* texture, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
              SDL_Color c) {
        if (texture != BatchTexture) FlushQuads();
        BatchTexture = texture;
        const int base = static_cast<int>(BatchVertices.size());
        BatchVertices.push_back({{x0, y0}, c, {u0, v0}});
        BatchVertices.push_back({{x1, y0}, c, {u1, v0}});
        BatchVertices.push_back({{x1, y1}, c, {u1, v1}});
        BatchVertices.push_back({{x0, y1}, c, {u0, v1}});
        for (int i : {0, 1, 2, 0, 2, 3}) BatchIndices.push_back(base + i);
    }

    void FlushQuads() {
        if (!BatchVertices.empty())
            SDL_RenderGeometry(Renderer, BatchTexture, BatchVertices.data(), static_cast<int>(BatchVertices.size()),
                               BatchIndices.data(), static_cast<int>(BatchIndices.size()));
        BatchVertices.clear();
        BatchIndices.clear();
        BatchTexture = nullptr;
    }

    // The alpha channel of a white text surface.
    static void CoverageOf(SDL_Surface* surf, SoftwareCanvas::Mask& mask) {
        SDL_Surface* argb = surf->format->format == SDL_PIXELFORMAT_ARGB8888
                                ? surf
                                : SDL_ConvertSurfaceFormat(surf, SDL_PIXELFORMAT_ARGB8888, 0);
        if (!argb) return;
        std::vector<std::uint8_t> coverage(static_cast<std::size_t>(argb->w) * argb->h);
        SDL_LockSurface(argb);
        for (int y = 0; y < argb->h; ++y) {
            const auto* row =
                reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(argb->pixels) + y * argb->pitch);
            for (int x = 0; x < argb->w; ++x)
                coverage[static_cast<std::size_t>(y) * argb->w + x] = static_cast<std::uint8_t>(row[x] >> 24);
        }
        SDL_UnlockSurface(argb);
        mask.Assign(argb->w, argb->h, std::move(coverage));
        if (argb != surf) SDL_FreeSurface(argb);
    }

    // The software renderer reads images and masks when it paints, so queued draws are painted
    // before one of them changes or goes.
    // The same for the quads not yet given to SDL.
    void BeforeImageChange() {
        if (Software && Canvas.Pending()) Canvas.Flush();
        if (!Software) FlushQuads();
    }

    void SweepTexts() {
        if (Frame % 60 != 0) return;
        for (auto it = Texts.begin(); it != Texts.end();) {
            if (Frame - it->second.LastUsed > TextCacheKeepFrames) {
                if (it->second.Texture) SDL_DestroyTexture(it->second.Texture);
                it = Texts.erase(it);
            } else {
                ++it;
            }
        }
        if (Widths.size() > 20000) Widths.clear();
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
        FILE* f = std::fopen(tmp.c_str(), "wb");
        if (!f) {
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
    auto dirs = FontDirectories();
    impl->RegularPath = FindFont(dirs, RegularFont);
    impl->BoldPath = FindFont(dirs, BoldFont);
    if (impl->RegularPath.empty() || impl->BoldPath.empty()) {
        std::string msg = "Tinderbrisk needs the fonts ";
        msg += RegularFont;
        msg += " and ";
        msg += BoldFont;
        msg += " (package fonts-dejavu-core). Missing:";
        if (impl->RegularPath.empty()) msg += std::string(" ") + RegularFont;
        if (impl->BoldPath.empty()) msg += std::string(" ") + BoldFont;
        msg += ". Looked in:";
        for (const auto& d : dirs) msg += "\n  " + d;
        msg += "\nSet TINDERBRISK_FONT_DIR to the folder that holds them.";
        error = msg;
        return nullptr;
    }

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
    if (TTF_Init() != 0) {
        error = std::string("Could not start the font renderer: ") + TTF_GetError();
        return nullptr;
    }
    impl->OwnsTtf = true;

    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    impl->Window = SDL_CreateWindow(options.Title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                    std::max(1, options.Width), std::max(1, options.Height), flags);
    if (!impl->Window) {
        error = std::string("Could not open a window: ") + SDL_GetError() +
                "\nWithout a display, run it under xvfb-run or set SDL_VIDEODRIVER=offscreen.";
        return nullptr;
    }
    const SdlRenderer choice = ChosenRenderer(options.Renderer);
    // Without a display a software renderer paints an opaque surface: the same pixels on every
    // machine. The built-in one paints the window's surface there too.
    if (impl->Headless && choice == SdlRenderer::Sdl) {
        impl->Target = SDL_CreateRGBSurfaceWithFormat(0, std::max(1, options.Width), std::max(1, options.Height), 32,
                                                      SDL_PIXELFORMAT_XRGB8888);
        if (!impl->Target) {
            error = std::string("Could not create a frame surface: ") + SDL_GetError();
            return nullptr;
        }
        impl->Renderer = SDL_CreateSoftwareRenderer(impl->Target);
        impl->RendererName = "sdl software";
    } else if (!impl->Headless && choice != SdlRenderer::Software) {
        // SDL stops batching when SDL_RENDER_DRIVER names a driver; nothing here draws around SDL.
        SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
        impl->Renderer = SDL_CreateRenderer(impl->Window, -1, SDL_RENDERER_ACCELERATED);
        if (!impl->Renderer && choice == SdlRenderer::Sdl)
            impl->Renderer = SDL_CreateRenderer(impl->Window, -1, SDL_RENDERER_SOFTWARE);
        std::string name;
        if (impl->Renderer && DrawsOnTheCpu(impl->Renderer, name) && choice == SdlRenderer::Auto) {
            SDL_DestroyRenderer(impl->Renderer);
            impl->Renderer = nullptr;
        }
        if (impl->Renderer) impl->RendererName = "sdl " + name;
    }
    if (!impl->Renderer) {
        impl->Software = true;
        impl->RendererName = "software";
        impl->AcquireFrame();
        if (!impl->Surface) {
            error = std::string("Could not draw into the window: ") + SDL_GetError();
            return nullptr;
        }
    } else {
        SDL_SetRenderDrawBlendMode(impl->Renderer, SDL_BLENDMODE_BLEND);
    }
    SDL_DisableScreenSaver();
    SDL_StopTextInput(); // on only while a text field has the focus

    if (!options.SettingsPath.empty()) {
        impl->SettingsPath = options.SettingsPath;
    } else if (char* pref = SDL_GetPrefPath("Tinderbrisk", "Tinderbrisk")) {
        impl->SettingsPath = std::string(pref) + "settings.txt";
        SDL_free(pref);
    }
    if (!impl->SettingsPath.empty()) impl->LoadSettings();

    impl->Frequency = SDL_GetPerformanceFrequency();
    impl->Start = SDL_GetPerformanceCounter();
    impl->FrameStart = impl->Start;
    return std::unique_ptr<SdlPlatform>(new SdlPlatform(std::move(impl)));
}

// --- the frame ---

void SdlPlatform::RunFrame(App& app) {
    Impl& m = *_impl;
    Uint64 now = SDL_GetPerformanceCounter();
    double elapsed = static_cast<double>(now - m.FrameStart) / static_cast<double>(m.Frequency);
    // A stall (a dragged window, a debugger) counts as at most half a second of game time.
    m.Delta = m.Frame == 0 ? 1.0f / static_cast<float>(std::max(1, m.Fps)) : static_cast<float>(std::min(elapsed, 0.5));
    m.FrameStart = now;
    m.Unscaled = static_cast<double>(now - m.Start) / static_cast<double>(m.Frequency);
    ++m.Frame;

    std::vector<GuiEvent> inputs;
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        GuiEvent g;
        bool take = false;
        switch (ev.type) {
            case SDL_QUIT: m.QuitFlag = true; break;
            case SDL_WINDOWEVENT:
                // The window's pixels may be gone or stale: the next frame is shown whole.
                if (ev.window.event == SDL_WINDOWEVENT_EXPOSED || ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                    ev.window.event == SDL_WINDOWEVENT_SHOWN || ev.window.event == SDL_WINDOWEVENT_RESTORED)
                    m.Canvas.Invalidate();
                break;
            case SDL_MOUSEMOTION:
                if (ev.motion.which != SDL_TOUCH_MOUSEID)
                    m.Pointer = m.ToPixels(static_cast<float>(ev.motion.x), static_cast<float>(ev.motion.y));
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                if (ev.button.which == SDL_TOUCH_MOUSEID) break;
                m.Pointer = m.ToPixels(static_cast<float>(ev.button.x), static_cast<float>(ev.button.y));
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
                m.OutputSize(w, h);
                Vec2 p{ev.tfinger.x * static_cast<float>(w), ev.tfinger.y * static_cast<float>(h)};
                if (ev.type == SDL_FINGERDOWN && !m.Finger) {
                    m.Finger = ev.tfinger.fingerId;
                    m.Pointer = p;
                    g.Type = EventType::MouseDown;
                    g.Touch = true;
                    take = true;
                } else if (m.Finger && *m.Finger == ev.tfinger.fingerId) {
                    m.Pointer = p;
                    if (ev.type == SDL_FINGERUP) {
                        m.Finger.reset();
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
            g.Pointer = m.Pointer;
            if (ev.type != SDL_KEYDOWN) g.Shift = (SDL_GetModState() & KMOD_SHIFT) != 0;
            inputs.push_back(std::move(g));
        }
    }

    m.AcquireFrame(); // after the events: a resize gives a new window surface
    app.FrameUpdate();
    bool shift = (SDL_GetModState() & KMOD_SHIFT) != 0;
    for (auto& g : inputs) DispatchGui(app, g);
    GuiEvent layout;
    layout.Type = EventType::Layout;
    layout.Pointer = m.Pointer;
    layout.Shift = shift;
    DispatchGui(app, layout);

    if (m.Software) {
        SDL_Surface* f = m.Surface;
        if (f) m.Canvas.Begin(static_cast<std::uint32_t*>(f->pixels), f->w, f->h, f->pitch / 4, Rgba8{0, 0, 0, 255});
        else m.Canvas.Begin(nullptr, 0, 0, 0, {});
    } else {
        SDL_SetRenderDrawColor(m.Renderer, 0, 0, 0, 255);
        SDL_RenderClear(m.Renderer);
    }
    GuiEvent repaint = layout;
    repaint.Type = EventType::Repaint;
    DispatchGui(app, repaint);
    if (m.Software) m.Canvas.End();
    else m.FlushQuads();

    // Captures read the frame before it is presented (presenting may leave the buffer undefined).
    for (const auto& path : m.PendingCaptures) {
        std::string error;
        if (!SavePng(path, error)) Log("[platform] capture failed: " + error);
    }
    m.PendingCaptures.clear();
    if (m.Software) m.PresentSoftware();
    else SDL_RenderPresent(m.Renderer);
    m.SweepTexts();

    if (m.Options.PaceFrames && m.Fps > 0) {
        double period = 1.0 / m.Fps;
        double t = m.Now();
        m.Deadline = std::max(m.Deadline + period, t - period); // never try to catch up more than a frame
        if (m.Deadline > t) {
            double wait = m.Deadline - t;
            if (wait > 0.002) SDL_Delay(static_cast<Uint32>((wait - 0.001) * 1000));
            while (m.Now() < m.Deadline) {}
        }
    }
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

bool SdlPlatform::Desktop() const {
#if defined(__ANDROID__) || defined(__IPHONEOS__)
    return false;
#else
    return true;
#endif
}

void SdlPlatform::SetTargetFrameRate(int fps) { _impl->Fps = std::clamp(fps, 0, 1000); }

void SdlPlatform::SetKeepScreenOn(bool on) {
    if (on) SDL_DisableScreenSaver();
    else SDL_EnableScreenSaver();
}

// --- textures ---

TextureId SdlPlatform::CreateTexture(int width, int height) {
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return 0;
    if (_impl->Software) {
        Impl::Tex t;
        t.Width = width;
        t.Height = height;
        t.Image.Assign(width, height, {}); // transparent
        TextureId id = _impl->NextTexture++;
        _impl->Textures[id] = std::move(t);
        return id;
    }
    SDL_Texture* t =
        SDL_CreateTexture(_impl->Renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, width, height);
    if (!t) return 0;
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(t, SDL_ScaleModeNearest);
    std::vector<std::uint8_t> clear(static_cast<std::size_t>(width) * height * 4, 0);
    SDL_UpdateTexture(t, nullptr, clear.data(), width * 4);
    TextureId id = _impl->NextTexture++;
    Impl::Tex entry;
    entry.Texture = t;
    entry.Width = width;
    entry.Height = height;
    _impl->Textures[id] = std::move(entry);
    return id;
}

void SdlPlatform::UpdateTexture(TextureId tex, std::span<const std::uint8_t> rgba) {
    auto it = _impl->Textures.find(tex);
    if (it == _impl->Textures.end()) return;
    auto& t = it->second;
    std::size_t row = static_cast<std::size_t>(t.Width) * 4;
    if (rgba.size() != row * t.Height) return;
    _impl->BeforeImageChange();
    if (_impl->Software) {
        t.Image.Assign(t.Width, t.Height, rgba);
        return;
    }
    // Our rows run bottom to top, SDL's top to bottom.
    std::vector<std::uint8_t> flipped(rgba.size());
    for (int y = 0; y < t.Height; ++y)
        std::copy_n(rgba.data() + row * (t.Height - 1 - y), row, flipped.data() + row * y);
    SDL_UpdateTexture(t.Texture, nullptr, flipped.data(), static_cast<int>(row));
}

void SdlPlatform::DestroyTexture(TextureId tex) {
    auto it = _impl->Textures.find(tex);
    if (it == _impl->Textures.end()) return;
    _impl->BeforeImageChange();
    if (it->second.Texture) SDL_DestroyTexture(it->second.Texture);
    _impl->Textures.erase(it);
}

bool SdlPlatform::TextureExists(TextureId tex) const { return _impl->Textures.contains(tex); }

Vec2 SdlPlatform::TextureSize(TextureId tex) const {
    auto it = _impl->Textures.find(tex);
    if (it == _impl->Textures.end()) return {};
    return {static_cast<float>(it->second.Width), static_cast<float>(it->second.Height)};
}

void SdlPlatform::RenderQuad(const QuadDraw& q) {
    auto it = _impl->Textures.find(q.Texture);
    if (it == _impl->Textures.end()) return;
    SDL_Color c = ToSdl(q.Color);
    if (c.a == 0) return;
    const bool solid = it->second.Width == 1 && it->second.Height == 1 && q.Texture == WhiteTexture();
    if (_impl->Software) {
        if (solid) {
            _impl->Canvas.Fill(q.Dest, ToRgba8(c));
            return;
        }
        // Our uv has v upward from the bottom; the image's rows run downward.
        const float w = static_cast<float>(it->second.Width), h = static_cast<float>(it->second.Height);
        Rect texels{q.Uv.X * w, (1 - q.Uv.YMax()) * h, q.Uv.Width * w, q.Uv.Height * h};
        _impl->Canvas.DrawImage(it->second.Image, q.Dest, texels, ToRgba8(c));
        return;
    }
    if (!it->second.Texture) return;
    const float x0 = q.Dest.X, y0 = q.Dest.Y, x1 = q.Dest.XMax(), y1 = q.Dest.YMax();
    if (solid) {
        // The white texel's centre: a solid rectangle joins the quads around it in one call.
        _impl->Quad(it->second.Texture, x0, y0, x1, y1, 0.5f, 0.5f, 0.5f, 0.5f, c);
        return;
    }
    // SDL refuses the whole quad when a coordinate leaves 0..1, even by the rounding of a clip.
    auto unit = [](float t) { return std::clamp(t, 0.0f, 1.0f); };
    float u0 = unit(q.Uv.X), u1 = unit(q.Uv.X + q.Uv.Width);
    float vTop = unit(1 - (q.Uv.Y + q.Uv.Height)), vBottom = unit(1 - q.Uv.Y); // SDL's v runs downward
    _impl->Quad(it->second.Texture, x0, y0, x1, y1, u0, vTop, u1, vBottom, c);
}

// --- text ---

float SdlPlatform::MeasureRun(std::string_view utf8, float pixelSize, bool bold) {
    if (utf8.empty()) return 0;
    int size = std::max(1, static_cast<int>(std::lround(pixelSize)));
    const std::string& key = _impl->TextKey(utf8, size, bold);
    if (auto it = _impl->Widths.find(key); it != _impl->Widths.end()) return it->second;
    TTF_Font* f = _impl->Font(size, bold);
    int w = 0, h = 0;
    if (f) {
        std::string s(utf8);
        TTF_SizeUTF8(f, s.c_str(), &w, &h);
    }
    float width = static_cast<float>(w);
    _impl->Widths.emplace(_impl->TextKey(utf8, size, bold), width);
    return width;
}

float SdlPlatform::LineHeight(float pixelSize, bool bold) {
    int size = std::max(1, static_cast<int>(std::lround(pixelSize)));
    TTF_Font* f = _impl->Font(size, bold);
    return f ? static_cast<float>(TTF_FontHeight(f)) : pixelSize * 1.2f;
}

void SdlPlatform::RenderText(const TextDraw& t) {
    SDL_Color c = ToSdl(t.Color);
    if (c.a == 0 || t.Text.empty()) return;
    int size = std::max(1, static_cast<int>(std::lround(t.PixelSize)));
    Impl::CachedText* cached = _impl->Rasterized(t.Text, size, t.Bold);
    if (!cached) return;
    if (_impl->Software) {
        // Whole pixels keep glyphs crisp; the clip cuts the visible part.
        constexpr int Far = std::numeric_limits<int>::max();
        PixelRect clip{-Far, -Far, Far, Far};
        if (t.Dest != t.Full)
            clip = {ToPixel(t.Dest.X), ToPixel(t.Dest.Y), ToPixel(t.Dest.XMax()), ToPixel(t.Dest.YMax())};
        _impl->Canvas.DrawMask(cached->Mask, ToPixel(t.Full.X), ToPixel(t.Full.Y), clip, ToRgba8(c));
        return;
    }
    SDL_Texture* texture = cached->Texture ? cached->Texture : _impl->Atlas;
    if (!texture || cached->Width <= 0 || cached->Height <= 0) return;
    // Whole pixels keep glyphs crisp; the clip cuts the visible part, texel for pixel.
    const int x = ToPixel(t.Full.X), y = ToPixel(t.Full.Y);
    int x0 = x, y0 = y, x1 = x + cached->Width, y1 = y + cached->Height;
    if (t.Dest != t.Full) {
        x0 = std::max(x0, ToPixel(t.Dest.X));
        y0 = std::max(y0, ToPixel(t.Dest.Y));
        x1 = std::min(x1, ToPixel(t.Dest.XMax()));
        y1 = std::min(y1, ToPixel(t.Dest.YMax()));
        if (x1 <= x0 || y1 <= y0) return;
    }
    const SDL_Rect place = cached->Texture ? SDL_Rect{0, 0, cached->Width, cached->Height} : cached->Place;
    const float tw = static_cast<float>(cached->Texture ? cached->Width : _impl->AtlasSize);
    const float th = static_cast<float>(cached->Texture ? cached->Height : _impl->AtlasSize);
    auto u = [&](int px) { return static_cast<float>(place.x + (px - x)) / tw; };
    auto v = [&](int py) { return static_cast<float>(place.y + (py - y)) / th; };
    _impl->Quad(texture, static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1), static_cast<float>(y1),
                u(x0), v(y0), u(x1), v(y1), c);
}

std::uint64_t SdlPlatform::TextRasterizations() const { return _impl->Rasterizations; }
std::string SdlPlatform::RendererName() const { return _impl->RendererName; }
double SdlPlatform::PaintedScreens() const { return _impl->Software ? _impl->Canvas.PaintedFrames() : 0; }
double SdlPlatform::PresentedScreens() const { return _impl->Software ? _impl->Canvas.DamagedFrames() : 0; }
void SdlPlatform::RepaintWholeFrame() { _impl->Canvas.Invalidate(); }
std::size_t SdlPlatform::CachedTexts() const { return _impl->Texts.size(); }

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
    bool ok = false;
    if (SDL_Surface* f = _impl->Surface) {
        ok = f->w == w && f->h == h &&
             SDL_ConvertPixels(w, h, f->format->format, f->pixels, f->pitch, SDL_PIXELFORMAT_RGB24, s->pixels,
                               s->pitch) == 0;
    } else if (_impl->Renderer) {
        _impl->FlushQuads();
        ok = SDL_RenderReadPixels(_impl->Renderer, nullptr, SDL_PIXELFORMAT_RGB24, s->pixels, s->pitch) == 0;
    }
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
