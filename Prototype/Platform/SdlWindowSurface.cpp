// What this provides, lacks and depends on: see SdlWindowSurface.h.
#include "Prototype/Platform/SdlWindowSurface.h"

#include <vector>

namespace Tinderbrisk::Prototype {

// Lends out a surface to paint on and then puts the changed rectangles on screen. Acquire has to
// succeed before Show, because it chooses the surface that Show takes its pixels from. The staging
// surface is owned here and kept between frames.
SdlWindowSurface::~SdlWindowSurface() {
    if (_staging) SDL_FreeSurface(_staging);
}

FrameBuffer::Pixels SdlWindowSurface::Acquire(bool& replaced) {
    SDL_Surface* last = _surface;
    _surface = SDL_GetWindowSurface(_window);
    _painted = nullptr;
    replaced = _surface != last;
    if (_surface == nullptr) return {};
    Uint32 format = _surface->format->format;
    if (format == SDL_PIXELFORMAT_XRGB8888 || format == SDL_PIXELFORMAT_ARGB8888) {
        _painted = _surface;
    } else {
        // Remade only when the size differs, since Show copies between equal coordinates in both
        // surfaces.
        if (!_staging || _staging->w != _surface->w || _staging->h != _surface->h) {
            if (_staging) SDL_FreeSurface(_staging);
            _staging = SDL_CreateRGBSurfaceWithFormat(0, _surface->w, _surface->h, 32, SDL_PIXELFORMAT_XRGB8888);
            if (_staging) SDL_SetSurfaceBlendMode(_staging, SDL_BLENDMODE_NONE);
        }
        _painted = _staging;
    }
    if (_painted == nullptr) return {};
    // The pitch goes from bytes to pixels: 2560 bytes are 640.
    return {static_cast<std::uint32_t*>(_painted->pixels), _painted->w, _painted->h, _painted->pitch / 4};
}

bool SdlWindowSurface::Show(std::span<const PixelRect> damage) {
    if (_painted == nullptr) return false;
    std::vector<SDL_Rect> rects;
    rects.reserve(damage.size());
    for (const PixelRect& d : damage) rects.push_back({d.X0, d.Y0, d.X1 - d.X0, d.Y1 - d.Y0});
    bool ok = true;
    // Each rectangle is tried even after one fails, but a single failure keeps the window from
    // being updated.
    if (_painted == _staging)
        for (SDL_Rect r : rects) ok = SDL_BlitSurface(_staging, &r, _surface, &r) == 0 && ok;
    return ok && SDL_UpdateWindowSurfaceRects(_window, rects.data(), static_cast<int>(rects.size())) == 0;
}

} // namespace Tinderbrisk::Prototype
