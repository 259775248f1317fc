// What this provides, lacks and depends on: see SdlRenderer.h.
#include "Prototype/Platform/SdlRenderer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

namespace Tinderbrisk::Prototype {
namespace {

// Collects quads and texts into runs that share a texture and hands each run to SDL in one
// geometry call. DrawQuad and DrawText both end in Quad, which queues vertices and flushes when
// the texture changes. Texts come from a cache that rasterises on a miss and stores the result in
// a shared atlas or a texture of its own. Queued quads hold raw texture pointers, so FlushQuads
// has to run before a texture is changed or destroyed and before the frame is read or presented.
// The frame counter dates cached texts, so that Present can drop old ones.
SDL_Color ToSdl(const Color& c) { return {ColorByte(c.R), ColorByte(c.G), ColorByte(c.B), ColorByte(c.A)}; }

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
    // Set before any verdict, so the caller has a name to show even when the answer is false.
    name = info.name ? info.name : "unknown";
    if ((info.flags & SDL_RENDERER_SOFTWARE) != 0) return true;
    // The OpenGL renderers leave their context current once created.
    if (std::string(name).rfind("opengl", 0) != 0 || SDL_GL_GetCurrentContext() == nullptr) return false;
    using GetString = const unsigned char* (*)(unsigned int);
    // Looked up through SDL at run time, so nothing here links to OpenGL directly; a failed lookup
    // counts as not drawing on the CPU.
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    constexpr unsigned int GlRenderer = 0x1F01;
    const unsigned char* text = getString ? getString(GlRenderer) : nullptr;
    if (text == nullptr) return false;
    std::string gl = reinterpret_cast<const char*>(text);
    name += " (" + gl + ")";
    // Lowered only after the name was extended, so the name keeps the driver's own spelling while
    // the search ignores case.
    gl = Lower(gl);
    for (const char* cpu : {"llvmpipe", "softpipe", "software rasterizer", "swrast"})
        if (gl.find(cpu) != std::string::npos) return true;
    return false;
}

// White text with the coverage as alpha, as SDL_ttf's blended rendering makes it.
SDL_Surface* WhiteTextSurface(const TextCoverage& c) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, c.Width, c.Height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!s) return nullptr;
    SDL_LockSurface(s);
    for (int y = 0; y < c.Height; ++y) {
        // The pitch is in bytes and may exceed Width * 4, so the row is found in bytes and only
        // then read as 32-bit pixels.
        auto* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(s->pixels) + y * s->pitch);
        const std::uint8_t* alpha = c.Alpha.data() + static_cast<std::size_t>(y) * c.Width;
        // Coverage 128 becomes 0x80FFFFFF. Since the colour is white, a vertex colour can later
        // tint the same raster to any colour.
        for (int x = 0; x < c.Width; ++x) row[x] = (Uint32{alpha[x]} << 24) | 0x00FFFFFFu;
    }
    SDL_UnlockSurface(s);
    return s;
}

} // namespace

// Takes ownership of the renderer and, when given, the target; the destructor frees both. The text
// source is only referenced and must outlive this object.
SdlRenderer::SdlRenderer(SDL_Renderer* renderer, SDL_Surface* target, std::string name, TextSource& text)
    : _renderer(renderer), _target(target), _name(std::move(name)), _text(text) {
    SDL_SetRenderDrawBlendMode(_renderer, SDL_BLENDMODE_BLEND);
}

std::unique_ptr<SdlRenderer> SdlRenderer::ForWindow(SDL_Window* window, bool softwareFallback, bool refuseCpu,
                                                    TextSource& text) {
    // SDL stops batching when SDL_RENDER_DRIVER names a driver; nothing here draws around SDL.
    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (!renderer && softwareFallback) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer) return nullptr;
    std::string name;
    // The check comes first in the condition because it also fills in the name, which is needed
    // below even when refuseCpu is false.
    if (DrawsOnTheCpu(renderer, name) && refuseCpu) {
        SDL_DestroyRenderer(renderer);
        return nullptr;
    }
    return std::unique_ptr<SdlRenderer>(new SdlRenderer(renderer, nullptr, "sdl " + name, text));
}

std::unique_ptr<SdlRenderer> SdlRenderer::Offscreen(int width, int height, TextSource& text, std::string& error) {
    // A width or height of 0 or less becomes 1, so a surface of at least one pixel is asked for.
    SDL_Surface* target =
        SDL_CreateRGBSurfaceWithFormat(0, std::max(1, width), std::max(1, height), 32, SDL_PIXELFORMAT_XRGB8888);
    if (!target) {
        error = std::string("Could not create a frame surface: ") + SDL_GetError();
        return nullptr;
    }
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(target);
    if (!renderer) {
        // The software renderer does not own its surface, so the surface is freed here when no
        // object will take it over.
        SDL_FreeSurface(target);
        return nullptr;
    }
    return std::unique_ptr<SdlRenderer>(new SdlRenderer(renderer, target, "sdl software", text));
}

SdlRenderer::~SdlRenderer() {
    // Textures go before the renderer that made them, and the renderer before the surface it draws
    // into. Texts without a texture of their own live in the atlas, which is freed once,
    // separately.
    for (auto& [k, t] : _texts)
        if (t.Texture) SDL_DestroyTexture(t.Texture);
    if (_atlas) SDL_DestroyTexture(_atlas);
    for (auto& [k, t] : _textures) SDL_DestroyTexture(t.Handle);
    SDL_DestroyRenderer(_renderer);
    if (_target) SDL_FreeSurface(_target);
}

// --- the frame ---

bool SdlRenderer::OutputSize(int& width, int& height) const {
    if (_target) {
        width = _target->w;
        height = _target->h;
        return true;
    }
    return SDL_GetRendererOutputSize(_renderer, &width, &height) == 0;
}

void SdlRenderer::BeginRepaint() {
    SDL_SetRenderDrawColor(_renderer, 0, 0, 0, 255);
    SDL_RenderClear(_renderer);
}

bool SdlRenderer::ReadPixels(int width, int height, std::uint8_t* rgb, int pitch) {
    (void)width;
    (void)height;
    // Quads still queued would be absent from the pixels read. The null rectangle below reads the
    // whole output, so the buffer must hold all of it at the given pitch.
    FlushQuads();
    return SDL_RenderReadPixels(_renderer, nullptr, SDL_PIXELFORMAT_RGB24, rgb, pitch) == 0;
}

void SdlRenderer::Present() {
    SDL_RenderPresent(_renderer);
    // The cache is walked only on frames whose number is a multiple of the sweep interval, not at
    // every present.
    if (_frame % TextCacheSweepFrames != 0) return;
    for (auto it = _texts.begin(); it != _texts.end();) {
        // LastUsed is never ahead of the frame counter, so the unsigned difference cannot wrap.
        // Erasing an atlas text frees no room in the atlas; that comes back only when PlaceInAtlas
        // starts over.
        if (_frame - it->second.LastUsed > TextCacheKeepFrames) {
            if (it->second.Texture) SDL_DestroyTexture(it->second.Texture);
            it = _texts.erase(it);
        } else {
            ++it;
        }
    }
}

// --- textures ---

TextureId SdlRenderer::CreateTexture(int width, int height) {
    // Ids start at 1, so 0 can stand for failure.
    if (!ValidTextureSize(width, height)) return 0;
    SDL_Texture* t = SDL_CreateTexture(_renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, width, height);
    if (!t) return 0;
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(t, SDL_ScaleModeNearest);
    // A new static texture has undefined contents, so it is filled with transparent black until
    // the first update.
    std::vector<std::uint8_t> clear(static_cast<std::size_t>(width) * height * 4, 0);
    SDL_UpdateTexture(t, nullptr, clear.data(), width * 4);
    // Ids count upward and are not handed out again after DestroyTexture, so a stale id finds
    // nothing rather than a newer texture.
    TextureId id = _nextTexture++;
    _textures[id] = Texture{t, width, height};
    return id;
}

void SdlRenderer::UpdateTexture(TextureId tex, std::span<const std::uint8_t> rgba) {
    auto it = _textures.find(tex);
    if (it == _textures.end()) return;
    const Texture& t = it->second;
    const std::size_t row = static_cast<std::size_t>(t.Width) * 4;
    // Only a whole picture is accepted; a 16 by 8 texture needs exactly 512 bytes, and any other
    // size leaves it as it was.
    if (rgba.size() != row * t.Height) return;
    FlushQuads(); // the quads not yet given to SDL may show the old picture
    // Our rows run bottom to top, SDL's top to bottom.
    std::vector<std::uint8_t> flipped(rgba.size());
    // With a height of 3, output row 0 comes from input row 2, row 1 from row 1 and row 2 from row
    // 0.
    for (int y = 0; y < t.Height; ++y)
        std::copy_n(rgba.data() + row * (t.Height - 1 - y), row, flipped.data() + row * y);
    SDL_UpdateTexture(t.Handle, nullptr, flipped.data(), static_cast<int>(row));
}

void SdlRenderer::DestroyTexture(TextureId tex) {
    auto it = _textures.find(tex);
    if (it == _textures.end()) return;
    // Queued quads may still point at this texture, and SDL has to draw them while it exists.
    FlushQuads();
    if (it->second.Handle) SDL_DestroyTexture(it->second.Handle);
    _textures.erase(it);
}

Vec2 SdlRenderer::TextureSize(TextureId tex) const {
    auto it = _textures.find(tex);
    if (it == _textures.end()) return {};
    return {static_cast<float>(it->second.Width), static_cast<float>(it->second.Height)};
}

// --- drawing ---

void SdlRenderer::DrawQuad(const DrawCore::QuadDraw& q, bool white) {
    auto it = _textures.find(q.Texture);
    if (it == _textures.end()) return;
    const SDL_Color c = ToSdl(q.Color);
    if (c.a == 0) return;
    const Texture& t = it->second;
    if (!t.Handle) return;
    const float x0 = q.Dest.X, y0 = q.Dest.Y, x1 = q.Dest.XMax(), y1 = q.Dest.YMax();
    if (white && t.Width == 1 && t.Height == 1) {
        // The white texel's centre: a solid rectangle joins the quads around it in one call.
        Quad(t.Handle, x0, y0, x1, y1, 0.5f, 0.5f, 0.5f, 0.5f, c);
        return;
    }
    // SDL refuses the whole quad when a coordinate leaves 0..1, even by the rounding of a clip.
    auto unit = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
    float u0 = unit(q.Uv.X), u1 = unit(q.Uv.X + q.Uv.Width);
    // A part with Y 0 and Height 0.25 is the bottom quarter, so it runs from v 0.75 at the top to
    // 1 at the bottom.
    float vTop = unit(1 - (q.Uv.Y + q.Uv.Height)), vBottom = unit(1 - q.Uv.Y); // SDL's v runs downward
    Quad(t.Handle, x0, y0, x1, y1, u0, vTop, u1, vBottom, c);
}

void SdlRenderer::DrawText(const DrawCore::TextDraw& t) {
    const SDL_Color c = ToSdl(t.Color);
    if (c.a == 0 || t.Text.empty()) return;
    // Sizes are rounded to whole pixels, which also lets nearly equal sizes share a cache entry;
    // 0.4 rounds to 0 and is raised to 1.
    const int size = std::max(1, static_cast<int>(std::lround(t.PixelSize)));
    CachedText* cached = Rasterized(t.Text, size, t.Bold);
    if (!cached) return;
    SDL_Texture* texture = cached->Texture ? cached->Texture : _atlas;
    if (!texture || cached->Width <= 0 || cached->Height <= 0) return;
    // Whole pixels keep glyphs crisp; the clip cuts the visible part, texel for pixel.
    const int x = ToPixel(t.Full.X), y = ToPixel(t.Full.Y);
    int x0 = x, y0 = y, x1 = x + cached->Width, y1 = y + cached->Height;
    // An unclipped text keeps its raster's own size, so rounding the far edges of Full cannot
    // shave off a column or row.
    if (t.Dest != t.Full) {
        x0 = std::max(x0, ToPixel(t.Dest.X));
        y0 = std::max(y0, ToPixel(t.Dest.Y));
        x1 = std::min(x1, ToPixel(t.Dest.XMax()));
        y1 = std::min(y1, ToPixel(t.Dest.YMax()));
        if (x1 <= x0 || y1 <= y0) return;
    }
    const SDL_Rect place = cached->Texture ? SDL_Rect{0, 0, cached->Width, cached->Height} : cached->Place;
    const float tw = static_cast<float>(cached->Texture ? cached->Width : _atlasSize);
    const float th = static_cast<float>(cached->Texture ? cached->Height : _atlasSize);
    // Maps a screen pixel back to its texel. For a text at x 10 placed at atlas column 100, a clip
    // starting at pixel 20 gives texel 110, divided by the texture's width.
    auto u = [&](int px) { return static_cast<float>(place.x + (px - x)) / tw; };
    auto v = [&](int py) { return static_cast<float>(place.y + (py - y)) / th; };
    Quad(texture, static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1), static_cast<float>(y1), u(x0),
         v(y0), u(x1), v(y1), c);
}

// Returns the cached raster for this text, size and weight, making it on a miss. The pointer is
// for immediate use: a later miss can restart the atlas and erase the entry.
SdlRenderer::CachedText* SdlRenderer::Rasterized(std::string_view text, int size, bool bold) {
    const std::string& key = _key(text, size, bold);
    auto it = _texts.find(key);
    if (it == _texts.end()) {
        std::optional<TextCoverage> coverage = _text.Rasterize(text, size, bold);
        // A failure is not cached, so the next draw of this text tries again. An empty raster is
        // cached with zero size, which DrawText skips.
        if (!coverage) return nullptr;
        ++_rasterizations;
        CachedText c;
        SDL_Surface* surf = coverage->Width > 0 && coverage->Height > 0 ? WhiteTextSurface(*coverage) : nullptr;
        if (surf) {
            c.Width = surf->w;
            c.Height = surf->h;
            if (!PlaceInAtlas(surf, c.Place)) {
                c.Texture = SDL_CreateTextureFromSurface(_renderer, surf);
                if (c.Texture) {
                    SDL_SetTextureBlendMode(c.Texture, SDL_BLENDMODE_BLEND);
                    SDL_SetTextureScaleMode(c.Texture, SDL_ScaleModeNearest);
                }
            }
            SDL_FreeSurface(surf);
        }
        // Added only after PlaceInAtlas, which may erase every atlas text on its way; an entry
        // added earlier would be lost with them.
        it = _texts.emplace(key, std::move(c)).first;
    }
    it->second.LastUsed = _frame;
    return &it->second;
}

// Copies a text surface into the atlas (a pixel apart from its neighbours); false when it cannot.
bool SdlRenderer::PlaceInAtlas(SDL_Surface* surf, SDL_Rect& place) {
    if (!_atlas) {
        SDL_RendererInfo info{};
        SDL_GetRendererInfo(_renderer, &info);
        // The side is at most 2048 and shrinks to the renderer's limit, for example 1024; a
        // reported limit of 0 means none is known and changes nothing.
        _atlasSize = 2048;
        if (info.max_texture_width > 0) _atlasSize = std::min(_atlasSize, info.max_texture_width);
        if (info.max_texture_height > 0) _atlasSize = std::min(_atlasSize, info.max_texture_height);
        _atlas =
            SDL_CreateTexture(_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, _atlasSize, _atlasSize);
        if (!_atlas) return false;
        SDL_SetTextureBlendMode(_atlas, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(_atlas, SDL_ScaleModeNearest);
    }
    // The extra column and row form the gap to the neighbours. They are reserved on the shelf but
    // taken off again before the upload.
    const int w = surf->w + 1, h = surf->h + 1;
    if (w > _atlasSize / 2 || h > _atlasSize / 8) return false; // rare: a texture of its own
    if (!FindShelf(w, h, place)) {
        // Full: start over. Texts drawn earlier in this frame are already with SDL, which draws
        // them before the atlas changes.
        FlushQuads();
        // Atlas entries would point at places about to be overwritten, so they are forgotten and
        // rasterised again when next drawn. Texts with their own texture are unaffected and stay.
        for (auto it = _texts.begin(); it != _texts.end();) {
            if (it->second.Texture) ++it;
            else it = _texts.erase(it);
        }
        _shelves.clear();
        _shelvesEnd = 0;
        if (!FindShelf(w, h, place)) return false;
    }
    place.w = surf->w;
    place.h = surf->h;
    // A newly placed text therefore ends the current run of quads, while a cached one can join it.
    FlushQuads();
    return SDL_UpdateTexture(_atlas, &place, surf->pixels, surf->pitch) == 0;
}

// Takes the first shelf that suits, else opens a new one below the last. A text 20 high accepts
// shelves from 20 to 26 high, as 20 + 20 / 4 + 1 is 26.
bool SdlRenderer::FindShelf(int w, int h, SDL_Rect& place) {
    for (Shelf& s : _shelves) {
        // A shelf not much taller than the text, so that little is wasted.
        if (s.Height >= h && s.Height <= h + h / 4 + 1 && s.X + w <= _atlasSize) {
            place = {s.X, s.Y, w, h};
            s.X += w;
            return true;
        }
    }
    if (_shelvesEnd + h > _atlasSize) return false;
    _shelves.push_back({_shelvesEnd, h, w});
    place = {0, _shelvesEnd, w, h};
    _shelvesEnd += h;
    return true;
}

// Appends the corners clockwise from the top left and splits them into two triangles along the
// diagonal. Draw order is kept, because only neighbouring quads of one texture are joined.
void SdlRenderer::Quad(SDL_Texture* texture, float x0, float y0, float x1, float y1, float u0, float v0, float u1,
                       float v1, SDL_Color c) {
    if (texture != _batchTexture) FlushQuads();
    _batchTexture = texture;
    const int base = static_cast<int>(_batchVertices.size());
    _batchVertices.push_back({{x0, y0}, c, {u0, v0}});
    _batchVertices.push_back({{x1, y0}, c, {u1, v0}});
    _batchVertices.push_back({{x1, y1}, c, {u1, v1}});
    _batchVertices.push_back({{x0, y1}, c, {u0, v1}});
    // Indices count from the start of the run: the second quad has base 4 and adds 4, 5, 6 and 4,
    // 6, 7.
    for (int i : {0, 1, 2, 0, 2, 3}) _batchIndices.push_back(base + i);
}

void SdlRenderer::FlushQuads() {
    if (!_batchVertices.empty())
        SDL_RenderGeometry(_renderer, _batchTexture, _batchVertices.data(), static_cast<int>(_batchVertices.size()),
                           _batchIndices.data(), static_cast<int>(_batchIndices.size()));
    _batchVertices.clear();
    _batchIndices.clear();
    // Forgetting the texture keeps a destroyed one's address from being taken for a new texture's.
    // With nothing queued, a flush makes no SDL call.
    _batchTexture = nullptr;
}

} // namespace Tinderbrisk::Prototype
