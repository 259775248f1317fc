// SDL's renderer (SDL_Renderer: the GPU, or SDL's own software renderer without a display).
//
// Provides: RGBA textures with nearest filtering and clamped edges; textured quads and solid
// rectangles (quads of a white texture) through SDL_RenderGeometry with exact uv parts, one call
// for each run of quads that share a texture; texts rasterised once by a TextSource, packed into
// one atlas texture and clipped by their quads' corners, so a screen of labels and boxes takes
// few calls; reading the frame back before it is presented.
// Lacks: a lost graphics context is not handled; no vsync (the platform paces frames).
// Depends on: SDL2, Renderer.h.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Prototype/Platform/Renderer.h"

namespace Tinderbrisk::Prototype {

class SdlRenderer final : public Renderer {
public:
    // SDL's accelerated renderer for the window (its software one when softwareFallback and there is
    // none); null when there is none, or when refuseCpu and its OpenGL runs on the CPU (llvmpipe,
    // softpipe), where the built-in software renderer is several times faster.
    static std::unique_ptr<SdlRenderer> ForWindow(SDL_Window* window, bool softwareFallback, bool refuseCpu,
                                                  TextSource& text);
    // Without a display: SDL's software renderer into an opaque surface of this size, the same
    // pixels on every machine. Null (and error set) when it cannot be made.
    static std::unique_ptr<SdlRenderer> Offscreen(int width, int height, TextSource& text, std::string& error);
    ~SdlRenderer() override;

    std::string Name() const override { return _name; }
    void StartFrame() override { ++_frame; }
    bool OutputSize(int& width, int& height) const override;
    void BeginRepaint() override;
    void EndRepaint() override { FlushQuads(); }
    bool ReadPixels(int width, int height, std::uint8_t* rgb, int pitch) override;
    void Present() override;
    void Invalidate() override {} // every frame is drawn and shown whole

    TextureId CreateTexture(int width, int height) override;
    void UpdateTexture(TextureId tex, std::span<const std::uint8_t> rgba) override;
    void DestroyTexture(TextureId tex) override;
    bool TextureExists(TextureId tex) const override { return _textures.contains(tex); }
    Vec2 TextureSize(TextureId tex) const override;

    void DrawQuad(const DrawCore::QuadDraw& q, bool white) override;
    void DrawText(const DrawCore::TextDraw& t) override;

    std::uint64_t TextRasterizations() const override { return _rasterizations; }
    std::size_t CachedTexts() const override { return _texts.size(); }

private:
    SdlRenderer(SDL_Renderer* renderer, SDL_Surface* target, std::string name, TextSource& text);

    struct Texture {
        SDL_Texture* Handle = nullptr;
        int Width = 0, Height = 0;
    };
    struct CachedText {
        SDL_Texture* Texture = nullptr; // its own, when it does not fit the atlas
        SDL_Rect Place{0, 0, 0, 0};     // in the atlas, else
        int Width = 0, Height = 0;
        std::uint64_t LastUsed = 0;
    };
    struct Shelf {
        int Y = 0, Height = 0, X = 0;
    };

    CachedText* Rasterized(std::string_view text, int size, bool bold);
    bool PlaceInAtlas(SDL_Surface* surf, SDL_Rect& place);
    bool FindShelf(int w, int h, SDL_Rect& place);
    // One quad: the corners in pixels and in normalised texture coordinates.
    void Quad(SDL_Texture* texture, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
              SDL_Color c);
    void FlushQuads();

    SDL_Renderer* _renderer = nullptr;
    SDL_Surface* _target = nullptr; // offscreen: what SDL's software renderer draws into
    std::string _name;
    TextSource& _text;

    std::map<TextureId, Texture> _textures;
    TextureId _nextTexture = 1;

    // Texts are packed on shelves (rows of one height) of one texture. When it is full it starts
    // over empty and the texts on screen are rasterised again.
    std::unordered_map<std::string, CachedText> _texts;
    TextKey _key;
    SDL_Texture* _atlas = nullptr;
    int _atlasSize = 0;
    std::vector<Shelf> _shelves;
    int _shelvesEnd = 0; // the first row below the shelves
    std::uint64_t _rasterizations = 0;
    std::uint64_t _frame = 0;

    // Consecutive quads of one texture, given to SDL_RenderGeometry together.
    SDL_Texture* _batchTexture = nullptr;
    std::vector<SDL_Vertex> _batchVertices;
    std::vector<int> _batchIndices;
};

} // namespace Tinderbrisk::Prototype
