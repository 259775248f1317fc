#include "Platform/SoftwareCanvas.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

namespace Tinderbrisk::Prototype {
namespace {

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

inline std::uint32_t Premultiplied(Rgba8 c) {
  return (std::uint32_t{c.A} << 24) | (Mul255(c.R, c.A) << 16) | (Mul255(c.G, c.A) << 8) | Mul255(c.B, c.A);
}

// The first pixel whose centre is at or right of (below) the edge v.
int Edge(double v, int limit) {
  double e = std::ceil(v - 0.5);
  return static_cast<int>(std::clamp(e, 0.0, static_cast<double>(limit)));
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

std::uint64_t Pair(int a, int b) { return (std::uint64_t{static_cast<std::uint32_t>(a)} << 32) | static_cast<std::uint32_t>(b); }

enum class Tint { None, Alpha, Full };

// The image's texels along one row of the frame, multiplied by the colour and blended.
template <Tint T, bool Opaque>
void ImageRow(std::uint32_t* out, int n, const std::uint32_t* src, int width, std::int64_t u, std::int64_t du,
              Rgba8 c, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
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

}  // namespace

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
  if (_pixels != _lastPixels || width != _lastWidth || height != _lastHeight || pitch != _lastPitch) _lastValid = false;
  const std::size_t tiles = _pixels ? static_cast<std::size_t>(TilesX()) * ((height + TileSize - 1) / TileSize) : 0;
  _tileHash.assign(tiles, 0);
  _changed.assign(tiles, 0);
}

void SoftwareCanvas::Queue(Draw& d) {
  std::uint64_t h = Mix(static_cast<std::uint64_t>(d.What), Pair(d.Box.X0, d.Box.Y0));
  h = Mix(h, Pair(d.Box.X1, d.Box.Y1));
  h = Mix(h, d.Source);
  h = Mix(h, (std::uint64_t{d.Color.R} << 24) | (std::uint64_t{d.Color.G} << 16) | (std::uint64_t{d.Color.B} << 8) | d.Color.A);
  h = Mix(h, d.Img ? d.Img->Serial : 0);
  h = Mix(h, d.Msk ? d.Msk->Serial : 0);
  h = Mix(h, static_cast<std::uint64_t>(d.U0));
  h = Mix(h, static_cast<std::uint64_t>(d.Du));
  h = Mix(h, std::bit_cast<std::uint64_t>(d.V0));
  h = Mix(h, std::bit_cast<std::uint64_t>(d.Dv));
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
  const double one = 4294967296.0;  // 32.32 fixed point
  d.U0 = static_cast<std::int64_t>(std::floor((u0 + (d.Box.X0 + 0.5 - dest.X) * du) * one));
  d.Du = static_cast<std::int64_t>(std::llround(du * one));
  d.V0 = v0 + (d.Box.Y0 + 0.5 - dest.Y) * dv;
  d.Dv = dv;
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

void SoftwareCanvas::Clear(const PixelRect& r) {
  for (int y = r.Y0; y < r.Y1; ++y) std::fill_n(_pixels + static_cast<std::size_t>(y) * _pitch + r.X0, r.X1 - r.X0, _clear);
}

void SoftwareCanvas::Paint(const Draw& d, const PixelRect& r) {
  const int n = r.X1 - r.X0;
  switch (d.What) {
    case Kind::Fill: {
      for (int y = r.Y0; y < r.Y1; ++y) {
        std::uint32_t* out = _pixels + static_cast<std::size_t>(y) * _pitch + r.X0;
        if (d.Opaque) {
          std::fill_n(out, n, d.Source);
        } else {
          for (int i = 0; i < n; ++i) out[i] = Over(d.Source, out[i]);
        }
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
        std::uint32_t* out = _pixels + static_cast<std::size_t>(y) * _pitch + r.X0;
        // An enlarged opaque image repeats its rows: the row above is the same, whatever was below.
        if (d.Opaque && row == last) {
          std::copy_n(out - _pitch, n, out);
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
      const std::uint32_t src = d.Source;
      const bool solid = (src >> 24) == 255;
      for (int y = r.Y0; y < r.Y1; ++y) {
        const std::uint8_t* cov = m.Coverage.data() + static_cast<std::size_t>(y - d.OriginY) * m.Width + (r.X0 - d.OriginX);
        std::uint32_t* out = _pixels + static_cast<std::size_t>(y) * _pitch + r.X0;
        for (int i = 0; i < n; ++i) {
          std::uint32_t k = cov[i];
          if (k == 0) continue;
          if (k == 255 && solid) out[i] = src;
          else out[i] = Over(Scale(src, k), out[i]);
        }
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
        PixelRect run{tx * TileSize, ty * TileSize, std::min(end * TileSize, _width), std::min((ty + 1) * TileSize, _height)};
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

void SoftwareCanvas::PaintTiles(bool keepUnchanged) {
  if (!_pixels) {
    _draws.clear();
    return;
  }
  const PixelRect frame{0, 0, _width, _height};
  const double frameArea = static_cast<double>(_width) * _height;
  auto area = [](const PixelRect& r) { return static_cast<double>(r.X1 - r.X0) * (r.Y1 - r.Y0); };
  if (!_culling) {
    if (_clearPending) Clear(frame);
    for (const Draw& d : _draws) {
      Paint(d, d.Box);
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
      for (int tx = d.Box.X0 / TileSize; tx <= (d.Box.X1 - 1) / TileSize; ++tx) _bins[_cursor[ty * tilesX + tx]++] = i;
  }
  double painted = 0;
  for (int ty = 0; ty < tilesY; ++ty) {
    for (int tx = 0; tx < tilesX; ++tx) {
      const std::size_t t = static_cast<std::size_t>(ty) * tilesX + tx;
      const PixelRect tile = Intersect(frame, {tx * TileSize, ty * TileSize, (tx + 1) * TileSize, (ty + 1) * TileSize});
      std::uint32_t first = _binStart[t], end = _binStart[t + 1];
      // Everything under the last opaque draw that covers the whole tile is hidden.
      bool covered = false;
      for (std::uint32_t k = end; k > first; --k) {
        const Draw& d = _draws[_bins[k - 1]];
        if (d.Opaque && Covers(d.Box, tile)) {
          first = k - 1;
          covered = true;
          break;
        }
      }
      // The tile's pixels follow from what is painted on it, in order, pass by pass.
      const bool clear = !covered && _clearPending;
      std::uint64_t h = Mix(_tileHash[t], clear ? _clear : 1);
      for (std::uint32_t k = first; k < end; ++k) h = Mix(h, _draws[_bins[k]].Hash);
      _tileHash[t] = h;
      if (keepUnchanged && h == _lastHash[t]) continue;
      _changed[t] = 1;
      if (clear) Clear(tile);
      for (std::uint32_t k = first; k < end; ++k) {
        const Draw& d = _draws[_bins[k]];
        PixelRect part = Intersect(d.Box, tile);
        Paint(d, part);
        painted += area(part);
      }
    }
  }
  _painted += painted / frameArea;
  _clearPending = false;
  _draws.clear();
}

}  // namespace Tinderbrisk::Prototype
