#include "Prototype/Platform/SoftwareCanvas.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Tinderbrisk::Prototype {
namespace {

// The bits of a double, as std::bit_cast gives them (missing from the browser build's library).
inline std::uint64_t BitsOf(double v) {
    static_assert(sizeof(double) == sizeof(std::uint64_t));
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// round(a * b / 255) for bytes.
inline std::uint32_t Mul255(std::uint32_t a, std::uint32_t b) {
    std::uint32_t t = a * b + 128;
    return (t + (t >> 8)) >> 8;
}

// All four channels of a packed pixel times k / 255, rounded: two channels per multiply, each in
// a 16-bit lane that the largest product (255 * 255 + 128 + 254) does not overflow.
inline std::uint32_t Scale(std::uint32_t c, std::uint32_t k) {
    std::uint32_t rb = (c & 0x00FF00FFu) * k + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    std::uint32_t ag = ((c >> 8) & 0x00FF00FFu) * k + 0x00800080u;
    ag = (ag + ((ag >> 8) & 0x00FF00FFu)) & 0xFF00FF00u;
    return rb | ag;
}

// A premultiplied source over the pixel. Each channel stays at most 255: the source's is at most
// its alpha, the rest at most 255 minus it.
inline std::uint32_t Over(std::uint32_t src, std::uint32_t dst) { return src + Scale(dst, 255 - (src >> 24)); }

#if defined(__SSE2__)
// Mul255 in each 16-bit lane of a product.
inline __m128i Div255(__m128i t) {
    t = _mm_add_epi16(t, _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

// Two premultiplied sources (16 bits a channel) over two pixels (16 bits a channel).
inline __m128i Over2(__m128i src, __m128i dst) {
    __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(src, 0xFF), 0xFF);
    return _mm_add_epi16(src, Div255(_mm_mullo_epi16(dst, _mm_sub_epi16(_mm_set1_epi16(255), alpha))));
}
#endif

// A premultiplied colour over a row of pixels.
void OverRow(std::uint32_t* out, int n, std::uint32_t src) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i s = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(src)), zero);
    for (; i + 4 <= n; i += 4) {
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
        __m128i lo = Over2(s, _mm_unpacklo_epi8(d, zero)), hi = Over2(s, _mm_unpackhi_epi8(d, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < n; ++i) out[i] = Over(src, out[i]);
}

// A premultiplied colour through a row of coverage over a row of pixels.
void MaskRow(std::uint32_t* out, const std::uint8_t* coverage, int n, std::uint32_t src) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i s = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(src)), zero);
    for (; i + 4 <= n; i += 4) {
        std::uint32_t k4;
        std::memcpy(&k4, coverage + i, 4);
        if (k4 == 0) continue; // the gaps between glyphs
        __m128i k = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(k4)), zero);
        k = _mm_unpacklo_epi16(k, k);                                           // k0 k0 k1 k1 k2 k2 k3 k3
        __m128i klo = _mm_unpacklo_epi32(k, k), khi = _mm_unpackhi_epi32(k, k); // each four times
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
        __m128i lo = Over2(Div255(_mm_mullo_epi16(s, klo)), _mm_unpacklo_epi8(d, zero));
        __m128i hi = Over2(Div255(_mm_mullo_epi16(s, khi)), _mm_unpackhi_epi8(d, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < n; ++i) out[i] = Over(Scale(src, coverage[i]), out[i]);
}

// Stores a row of a finished tile in the frame. Streaming stores skip reading the frame's old
// pixels into the cache first: the frame is far larger than the cache, and written once.
void StoreRow(std::uint32_t* out, const std::uint32_t* in, int n) {
#if defined(__SSE2__)
    if (n % 4 == 0 && reinterpret_cast<std::uintptr_t>(out) % 16 == 0) {
        for (int i = 0; i < n; i += 4)
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
        return;
    }
#endif
    std::copy_n(in, n, out);
}

inline std::uint32_t Premultiplied(Rgba8 c) {
    return (std::uint32_t{c.A} << 24) | (Mul255(c.R, c.A) << 16) | (Mul255(c.G, c.A) << 8) | Mul255(c.B, c.A);
}

// The first pixel whose centre is at or right of (below) the edge v, within 0..limit.
int Edge(double v, int limit) {
    double e = std::ceil(v - 0.5);
    if (!(e > 0)) return 0; // NaN too
    return e >= limit ? limit : static_cast<int>(e);
}

PixelRect Intersect(const PixelRect& a, const PixelRect& b) {
    return {std::max(a.X0, b.X0), std::max(a.Y0, b.Y0), std::min(a.X1, b.X1), std::min(a.Y1, b.Y1)};
}

bool Covers(const PixelRect& outer, const PixelRect& inner) {
    return outer.X0 <= inner.X0 && outer.Y0 <= inner.Y0 && outer.X1 >= inner.X1 && outer.Y1 >= inner.Y1;
}

std::uint64_t NextSerial() {
    static std::atomic<std::uint64_t> serial{0};
    return ++serial;
}

std::uint64_t SplitMix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Order matters: (a, b) and (b, a) give different hashes.
std::uint64_t Mix(std::uint64_t h, std::uint64_t v) { return SplitMix(h ^ SplitMix(v)); }

std::uint64_t Pair(int a, int b) {
    return (std::uint64_t{static_cast<std::uint32_t>(a)} << 32) | static_cast<std::uint32_t>(b);
}

enum class Tint { None, Alpha, Full };

// The image's texels along one row of the frame, multiplied by the colour and blended.
template <Tint T, bool Opaque>
void ImageRow(std::uint32_t* out, int n, const std::uint32_t* src, int width, std::int64_t u, std::int64_t du, Rgba8 c,
              std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    for (int i = 0; i < n; ++i, u += du) {
        std::int64_t column = std::clamp<std::int64_t>(u >> 32, 0, width - 1);
        std::uint32_t t = src[column];
        if constexpr (T == Tint::Alpha) {
            t = Scale(t, c.A);
        } else if constexpr (T == Tint::Full) {
            t = (Mul255(t >> 24, c.A) << 24) | (Mul255((t >> 16) & 0xFF, r) << 16) | (Mul255((t >> 8) & 0xFF, g) << 8) |
                Mul255(t & 0xFF, b);
        }
        if constexpr (Opaque) {
            out[i] = t;
        } else {
            std::uint32_t a = t >> 24;
            if (a == 255) out[i] = t;
            else if (a != 0) out[i] = Over(t, out[i]);
        }
    }
}

} // namespace

bool SoftwareCanvas::Image::Assign(int width, int height, std::span<const std::uint8_t> rgba) {
    if (width <= 0 || height <= 0) return false;
    const std::size_t count = static_cast<std::size_t>(width) * height;
    if (!rgba.empty() && rgba.size() != count * 4) return false;
    Width = width;
    Height = height;
    Serial = NextSerial();
    if (rgba.empty()) {
        Pixels.assign(count, 0);
        Opaque = false;
        return true;
    }
    Pixels.resize(count);
    Opaque = true;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = rgba.data() + static_cast<std::size_t>(height - 1 - y) * width * 4;
        std::uint32_t* out = Pixels.data() + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x, in += 4) {
            out[x] = Premultiplied({in[0], in[1], in[2], in[3]});
            Opaque = Opaque && in[3] == 255;
        }
    }
    return true;
}

bool SoftwareCanvas::Mask::Assign(int width, int height, std::vector<std::uint8_t> coverage) {
    if (width <= 0 || height <= 0 || coverage.size() != static_cast<std::size_t>(width) * height) return false;
    Width = width;
    Height = height;
    Coverage = std::move(coverage);
    Serial = NextSerial();
    return true;
}

void SoftwareCanvas::Begin(std::uint32_t* pixels, int width, int height, int pitch, Rgba8 clear) {
    _draws.clear();
    _pixels = width > 0 && height > 0 && pitch >= width ? pixels : nullptr;
    _width = width;
    _height = height;
    _pitch = pitch;
    _clear = 0xFF000000u | (std::uint32_t{clear.R} << 16) | (std::uint32_t{clear.G} << 8) | clear.B;
    _clearPending = _pixels != nullptr;
    _flushed = false;
    _damage.clear();
    _painted = 0;
    if (_pixels != _lastPixels || width != _lastWidth || height != _lastHeight || pitch != _lastPitch)
        _lastValid = false;
    const std::size_t tiles = _pixels ? static_cast<std::size_t>(TilesX()) * ((height + TileSize - 1) / TileSize) : 0;
    _tileHash.assign(tiles, 0);
    _changed.assign(tiles, 0);
}

void SoftwareCanvas::Queue(Draw& d) {
    std::uint64_t h = Mix(static_cast<std::uint64_t>(d.What), Pair(d.Box.X0, d.Box.Y0));
    h = Mix(h, Pair(d.Box.X1, d.Box.Y1));
    h = Mix(h, d.Source);
    h = Mix(h, (std::uint64_t{d.Color.R} << 24) | (std::uint64_t{d.Color.G} << 16) | (std::uint64_t{d.Color.B} << 8) |
                   d.Color.A);
    h = Mix(h, d.Img ? d.Img->Serial : 0);
    h = Mix(h, d.Msk ? d.Msk->Serial : 0);
    h = Mix(h, static_cast<std::uint64_t>(d.U0));
    h = Mix(h, static_cast<std::uint64_t>(d.Du));
    h = Mix(h, BitsOf(d.V0));
    h = Mix(h, BitsOf(d.Dv));
    d.Hash = Mix(h, Pair(d.OriginX, d.OriginY));
    _draws.push_back(d);
}

void SoftwareCanvas::Fill(const Rect& dest, Rgba8 color) {
    if (!_pixels || color.A == 0 || !(dest.Width > 0 && dest.Height > 0)) return;
    Draw d;
    d.What = Kind::Fill;
    d.Box = {Edge(dest.X, _width), Edge(dest.Y, _height), Edge(dest.XMax(), _width), Edge(dest.YMax(), _height)};
    if (d.Box.Empty()) return;
    d.Opaque = color.A == 255;
    d.Source = Premultiplied(color);
    Queue(d);
}

void SoftwareCanvas::DrawImage(const Image& image, const Rect& dest, const Rect& texels, Rgba8 color) {
    if (!_pixels || color.A == 0 || image.Width <= 0 || image.Height <= 0 || !(dest.Width > 0 && dest.Height > 0))
        return;
    Draw d;
    d.What = Kind::Image;
    d.Box = {Edge(dest.X, _width), Edge(dest.Y, _height), Edge(dest.XMax(), _width), Edge(dest.YMax(), _height)};
    if (d.Box.Empty()) return;
    d.Opaque = image.Opaque && color.A == 255;
    d.Img = &image;
    d.Color = color;
    // Parts outside the image are pulled to its edge, as the accelerated renderer's clamped uv does.
    const double w = image.Width, h = image.Height;
    double u0 = std::clamp<double>(texels.X, 0, w), u1 = std::clamp<double>(texels.XMax(), 0, w);
    double v0 = std::clamp<double>(texels.Y, 0, h), v1 = std::clamp<double>(texels.YMax(), 0, h);
    // Texels per pixel; bounded so that a sliver of a pixel cannot overflow the fixed point.
    double du = std::clamp((u1 - u0) / dest.Width, -1048576.0, 1048576.0);
    double dv = (v1 - v0) / dest.Height;
    // At the first covered pixel's centre, which lies inside dest: within the image.
    const double first = u0 + (d.Box.X0 + 0.5 - dest.X) * du;
    d.V0 = v0 + (d.Box.Y0 + 0.5 - dest.Y) * dv;
    d.Dv = dv;
    if (!std::isfinite(first) || !std::isfinite(du) || !std::isfinite(d.V0) || !std::isfinite(dv)) return;
    const double one = 4294967296.0; // 32.32 fixed point
    d.U0 = static_cast<std::int64_t>(std::floor(first * one));
    d.Du = static_cast<std::int64_t>(std::llround(du * one));
    Queue(d);
}

void SoftwareCanvas::DrawMask(const Mask& mask, int x, int y, const PixelRect& clip, Rgba8 color) {
    if (!_pixels || color.A == 0 || mask.Width <= 0 || mask.Height <= 0) return;
    if (mask.Coverage.size() != static_cast<std::size_t>(mask.Width) * mask.Height) return;
    Draw d;
    d.What = Kind::Mask;
    // In 64 bits: a text placed far off screen must not wrap around onto it.
    auto bound = [](std::int64_t v, int limit) { return static_cast<int>(std::clamp<std::int64_t>(v, 0, limit)); };
    PixelRect box{bound(x, _width), bound(y, _height), bound(std::int64_t{x} + mask.Width, _width),
                  bound(std::int64_t{y} + mask.Height, _height)};
    d.Box = Intersect(box, clip);
    if (d.Box.Empty()) return;
    d.Msk = &mask;
    d.Source = Premultiplied(color);
    d.OriginX = x;
    d.OriginY = y;
    Queue(d);
}

void SoftwareCanvas::Clear(const Target& t, const PixelRect& r) const {
    for (int y = r.Y0; y < r.Y1; ++y) std::fill_n(t.At(r.X0, y), r.X1 - r.X0, _clear);
}

void SoftwareCanvas::Paint(const Draw& d, const Target& t, const PixelRect& r) const {
    const int n = r.X1 - r.X0;
    switch (d.What) {
        case Kind::Fill: {
            for (int y = r.Y0; y < r.Y1; ++y) {
                std::uint32_t* out = t.At(r.X0, y);
                if (d.Opaque) std::fill_n(out, n, d.Source);
                else OverRow(out, n, d.Source);
            }
            break;
        }
        case Kind::Image: {
            const Image& img = *d.Img;
            const Rgba8 c = d.Color;
            const bool white = c.R == 255 && c.G == 255 && c.B == 255;
            const std::uint32_t rm = Mul255(c.R, c.A), gm = Mul255(c.G, c.A), bm = Mul255(c.B, c.A);
            const std::int64_t u = d.U0 + static_cast<std::int64_t>(r.X0 - d.Box.X0) * d.Du;
            int last = -1;
            for (int y = r.Y0; y < r.Y1; ++y) {
                int row = static_cast<int>(std::clamp(std::floor(d.V0 + (y - d.Box.Y0) * d.Dv), 0.0, img.Height - 1.0));
                const std::uint32_t* src = img.Pixels.data() + static_cast<std::size_t>(row) * img.Width;
                std::uint32_t* out = t.At(r.X0, y);
                // An enlarged opaque image repeats its rows: the row above is the same, whatever was below.
                if (d.Opaque && row == last) {
                    std::copy_n(out - t.Pitch, n, out);
                    continue;
                }
                last = row;
                if (white && c.A == 255) {
                    if (img.Opaque) ImageRow<Tint::None, true>(out, n, src, img.Width, u, d.Du, c, rm, gm, bm);
                    else ImageRow<Tint::None, false>(out, n, src, img.Width, u, d.Du, c, rm, gm, bm);
                } else if (white) {
                    ImageRow<Tint::Alpha, false>(out, n, src, img.Width, u, d.Du, c, rm, gm, bm);
                } else if (d.Opaque) {
                    ImageRow<Tint::Full, true>(out, n, src, img.Width, u, d.Du, c, rm, gm, bm);
                } else {
                    ImageRow<Tint::Full, false>(out, n, src, img.Width, u, d.Du, c, rm, gm, bm);
                }
            }
            break;
        }
        case Kind::Mask: {
            const Mask& m = *d.Msk;
            for (int y = r.Y0; y < r.Y1; ++y) {
                const std::uint8_t* cov =
                    m.Coverage.data() + static_cast<std::size_t>(y - d.OriginY) * m.Width + (r.X0 - d.OriginX);
                MaskRow(t.At(r.X0, y), cov, n, d.Source);
            }
            break;
        }
    }
}

void SoftwareCanvas::Flush() {
    if (_draws.empty()) return;
    PaintTiles(false);
    _flushed = true;
}

void SoftwareCanvas::End() {
    PaintTiles(!_flushed && _lastValid);
    _damage.clear();
    if (!_pixels) return;
    const int tilesX = TilesX(), tilesY = (_height + TileSize - 1) / TileSize;
    if (!_culling || _flushed || !_lastValid) {
        _damage.push_back({0, 0, _width, _height});
    } else {
        // Runs of changed tiles along each row of tiles; a run just below one of the same columns
        // extends it.
        for (int ty = 0; ty < tilesY; ++ty) {
            for (int tx = 0; tx < tilesX;) {
                if (!_changed[static_cast<std::size_t>(ty) * tilesX + tx]) {
                    ++tx;
                    continue;
                }
                int end = tx;
                while (end < tilesX && _changed[static_cast<std::size_t>(ty) * tilesX + end]) ++end;
                PixelRect run{tx * TileSize, ty * TileSize, std::min(end * TileSize, _width),
                              std::min((ty + 1) * TileSize, _height)};
                auto above = std::find_if(_damage.begin(), _damage.end(), [&](const PixelRect& r) {
                    return r.X0 == run.X0 && r.X1 == run.X1 && r.Y1 == run.Y0;
                });
                if (above != _damage.end()) above->Y1 = run.Y1;
                else _damage.push_back(run);
                tx = end;
            }
        }
    }
    _lastHash.swap(_tileHash);
    _lastValid = _culling;
    _lastPixels = _pixels;
    _lastWidth = _width;
    _lastHeight = _height;
    _lastPitch = _pitch;
}

double SoftwareCanvas::DamagedFrames() const {
    if (_width <= 0 || _height <= 0) return 0;
    double area = 0;
    for (const PixelRect& r : _damage) area += static_cast<double>(r.X1 - r.X0) * (r.Y1 - r.Y0);
    return area / (static_cast<double>(_width) * _height);
}

// Painters besides the calling thread: they wait for a frame's tiles and take them one by one.
struct SoftwareCanvas::Helpers {
    std::vector<std::thread> Threads;
    std::mutex Lock;
    std::condition_variable Wake, Done;
    const std::function<void()>* Job = nullptr;
    std::uint64_t Round = 0;
    int Busy = 0;
    bool Stop = false;

    explicit Helpers(int count) {
        for (int i = 0; i < count; ++i) Threads.emplace_back([this] { Serve(); });
    }
    ~Helpers() {
        {
            std::lock_guard<std::mutex> hold(Lock);
            Stop = true;
        }
        Wake.notify_all();
        for (auto& t : Threads) t.join();
    }
    void Serve() {
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> hold(Lock);
        for (;;) {
            Wake.wait(hold, [&] { return Stop || Round != seen; });
            if (Stop) return;
            seen = Round;
            const std::function<void()>* job = Job;
            hold.unlock();
            (*job)();
            hold.lock();
            if (--Busy == 0) Done.notify_one();
        }
    }
    // Runs job on every helper and on the caller, and returns when all are done.
    void Run(const std::function<void()>& job) {
        {
            std::lock_guard<std::mutex> hold(Lock);
            Job = &job;
            ++Round;
            Busy = static_cast<int>(Threads.size());
        }
        Wake.notify_all();
        job();
        std::unique_lock<std::mutex> hold(Lock);
        Done.wait(hold, [&] { return Busy == 0; });
    }
};

SoftwareCanvas::SoftwareCanvas() = default;
SoftwareCanvas::~SoftwareCanvas() = default;
SoftwareCanvas::SoftwareCanvas(SoftwareCanvas&&) noexcept = default;
SoftwareCanvas& SoftwareCanvas::operator=(SoftwareCanvas&&) noexcept = default;

int SoftwareCanvas::DefaultHelpers() {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    return 0; // a single-threaded browser build has no threads to start
#else
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores - 1, 0, 3);
#endif
}

void SoftwareCanvas::SetHelpers(int count) {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    count = 0; // the caller paints every tile
#else
    count = std::clamp(count, 0, 15);
#endif
    if (count == _helperCount) return;
    _helpers.reset();
    _helperCount = count;
}

void SoftwareCanvas::PaintTile(const TileJob& job, std::uint32_t* buffer, double& painted) const {
    const Target whole{_pixels, _pitch, 0, 0};
    const PixelRect& tile = job.Tile;
    // Painted in a tile-sized buffer that stays in the nearest cache, then stored once.
    const Target local{buffer, TileSize, tile.X0, tile.Y0};
    const int w = tile.X1 - tile.X0;
    if (job.Clear) {
        Clear(local, tile);
    } else if (!job.Covered) { // painted on what an earlier part of the frame left
        for (int y = tile.Y0; y < tile.Y1; ++y) std::copy_n(whole.At(tile.X0, y), w, local.At(tile.X0, y));
    }
    for (std::uint32_t k = job.First; k < job.End; ++k) {
        const Draw& d = _draws[_bins[k]];
        PixelRect part = Intersect(d.Box, tile);
        Paint(d, local, part);
        painted += static_cast<double>(part.X1 - part.X0) * (part.Y1 - part.Y0);
    }
    for (int y = tile.Y0; y < tile.Y1; ++y) StoreRow(whole.At(tile.X0, y), local.At(tile.X0, y), w);
}

void SoftwareCanvas::PaintTiles(bool keepUnchanged) {
    if (!_pixels) {
        _draws.clear();
        return;
    }
    const PixelRect frame{0, 0, _width, _height};
    const double frameArea = static_cast<double>(_width) * _height;
    auto area = [](const PixelRect& r) { return static_cast<double>(r.X1 - r.X0) * (r.Y1 - r.Y0); };
    if (!_culling) {
        const Target whole{_pixels, _pitch, 0, 0};
        if (_clearPending) Clear(whole, frame);
        for (const Draw& d : _draws) {
            Paint(d, whole, d.Box);
            _painted += area(d.Box) / frameArea;
        }
        _clearPending = false;
        _draws.clear();
        return;
    }
    const int tilesX = TilesX(), tilesY = (_height + TileSize - 1) / TileSize;
    const std::size_t tiles = static_cast<std::size_t>(tilesX) * tilesY;
    // Bin the draws by tile, keeping their order: count, prefix sums, then place.
    _binStart.assign(tiles + 1, 0);
    for (const Draw& d : _draws)
        for (int ty = d.Box.Y0 / TileSize; ty <= (d.Box.Y1 - 1) / TileSize; ++ty)
            for (int tx = d.Box.X0 / TileSize; tx <= (d.Box.X1 - 1) / TileSize; ++tx) ++_binStart[ty * tilesX + tx + 1];
    for (std::size_t t = 0; t < tiles; ++t) _binStart[t + 1] += _binStart[t];
    _bins.resize(_binStart[tiles]);
    _cursor.assign(_binStart.begin(), _binStart.end() - 1);
    for (std::uint32_t i = 0; i < _draws.size(); ++i) {
        const Draw& d = _draws[i];
        for (int ty = d.Box.Y0 / TileSize; ty <= (d.Box.Y1 - 1) / TileSize; ++ty)
            for (int tx = d.Box.X0 / TileSize; tx <= (d.Box.X1 - 1) / TileSize; ++tx)
                _bins[_cursor[ty * tilesX + tx]++] = i;
    }
    // Which tiles to paint, from which draw on.
    _jobs.clear();
    for (int ty = 0; ty < tilesY; ++ty) {
        for (int tx = 0; tx < tilesX; ++tx) {
            const std::size_t t = static_cast<std::size_t>(ty) * tilesX + tx;
            TileJob job;
            job.Tile = Intersect(frame, {tx * TileSize, ty * TileSize, (tx + 1) * TileSize, (ty + 1) * TileSize});
            job.First = _binStart[t];
            job.End = _binStart[t + 1];
            // Everything under the last opaque draw that covers the whole tile is hidden.
            for (std::uint32_t k = job.End; k > job.First; --k) {
                const Draw& d = _draws[_bins[k - 1]];
                if (d.Opaque && Covers(d.Box, job.Tile)) {
                    job.First = k - 1;
                    job.Covered = true;
                    break;
                }
            }
            // The tile's pixels follow from what is painted on it, in order, pass by pass.
            job.Clear = !job.Covered && _clearPending;
            std::uint64_t h = Mix(_tileHash[t], job.Clear ? _clear : 1);
            for (std::uint32_t k = job.First; k < job.End; ++k) h = Mix(h, _draws[_bins[k]].Hash);
            _tileHash[t] = h;
            if (keepUnchanged && h == _lastHash[t]) continue;
            _changed[t] = 1;
            _jobs.push_back(job);
        }
    }
    // Tiles are independent: each reads the draws and writes only its own pixels.
    std::atomic<std::size_t> next{0};
    std::mutex sumLock;
    double painted = 0;
    const std::function<void()> work = [&] {
        std::vector<std::uint32_t> buffer(TileSize * TileSize);
        double mine = 0;
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < _jobs.size();)
            PaintTile(_jobs[i], buffer.data(), mine);
#if defined(__SSE2__)
        _mm_sfence(); // this thread's streamed rows are in the frame before it reports done
#endif
        std::lock_guard<std::mutex> hold(sumLock);
        painted += mine;
    };
    constexpr std::size_t TilesWorthHelpers = 16; // waking helpers costs about as much as a few tiles
    if (_helperCount > 0 && _jobs.size() >= TilesWorthHelpers) {
        if (!_helpers) _helpers = std::make_unique<Helpers>(_helperCount);
        _helpers->Run(work);
    } else {
        work();
    }
    _painted += painted / frameArea;
    _clearPending = false;
    _draws.clear();
}

} // namespace Tinderbrisk::Prototype
