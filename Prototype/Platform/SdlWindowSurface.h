// The SDL window's surface as the software renderer's frame buffer.
//
// Provides: the window surface's pixels when it is 32-bit XRGB or ARGB, else a staging surface
// in XRGB8888 that is copied to it; showing the changed parts only (SDL_UpdateWindowSurfaceRects).
// Lacks: vsync; high-DPI surfaces beyond what SDL gives the window.
// Depends on: SDL2, SoftwareRenderer.h (FrameBuffer).
#pragma once

#include <SDL.h>

#include "Prototype/Platform/SoftwareRenderer.h"

namespace Tinderbrisk::Prototype {

class SdlWindowSurface final : public FrameBuffer {
public:
    explicit SdlWindowSurface(SDL_Window* window) : _window(window) {}
    ~SdlWindowSurface() override;
    SdlWindowSurface(const SdlWindowSurface&) = delete;
    SdlWindowSurface& operator=(const SdlWindowSurface&) = delete;

    // After a resize SDL makes a new window surface: replaced is set then.
    Pixels Acquire(bool& replaced) override;
    bool Show(std::span<const PixelRect> damage) override;

private:
    SDL_Window* _window;
    SDL_Surface* _surface = nullptr; // owned by SDL
    SDL_Surface* _staging = nullptr;
    SDL_Surface* _painted = nullptr; // the one of the two that is painted
};

} // namespace Tinderbrisk::Prototype
