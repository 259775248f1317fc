#include "Prototype/Platform/Platform.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "Prototype/Platform/RichText.h"

namespace Tinderbrisk::Prototype {

Rect Rect::Intersect(const Rect& a, const Rect& b) {
    float x0 = std::max(a.X, b.X), y0 = std::max(a.Y, b.Y);
    float x1 = std::min(a.XMax(), b.XMax()), y1 = std::min(a.YMax(), b.YMax());
    return {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

const char* KeyName(KeyCode k) {
    static const char* const letters[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                                          "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
    static const char* const digits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    static const char* const keypad[] = {"Keypad0", "Keypad1", "Keypad2", "Keypad3", "Keypad4",
                                         "Keypad5", "Keypad6", "Keypad7", "Keypad8", "Keypad9"};
    int v = static_cast<int>(k);
    if (k >= KeyCode::A && k <= KeyCode::Z) return letters[v - static_cast<int>(KeyCode::A)];
    if (k >= KeyCode::Digit0 && k <= KeyCode::Digit9) return digits[v - static_cast<int>(KeyCode::Digit0)];
    if (k >= KeyCode::Keypad0 && k <= KeyCode::Keypad9) return keypad[v - static_cast<int>(KeyCode::Keypad0)];
    if (k >= KeyCode::F1 && k <= KeyCode::F12) {
        static const char* const f[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
        return f[v - static_cast<int>(KeyCode::F1)];
    }
    switch (k) {
        case KeyCode::None: return "None";
        case KeyCode::KeypadEnter: return "KeypadEnter";
        case KeyCode::KeypadPlus: return "KeypadPlus";
        case KeyCode::KeypadMinus: return "KeypadMinus";
        case KeyCode::Space: return "Space";
        case KeyCode::Return: return "Return";
        case KeyCode::Escape: return "Escape";
        case KeyCode::Tab: return "Tab";
        case KeyCode::Backspace: return "Backspace";
        case KeyCode::Delete: return "Delete";
        case KeyCode::Insert: return "Insert";
        case KeyCode::Left: return "Left";
        case KeyCode::Right: return "Right";
        case KeyCode::Up: return "Up";
        case KeyCode::Down: return "Down";
        case KeyCode::Home: return "Home";
        case KeyCode::End: return "End";
        case KeyCode::PageUp: return "PageUp";
        case KeyCode::PageDown: return "PageDown";
        case KeyCode::Minus: return "Minus";
        case KeyCode::Equals: return "Equals";
        case KeyCode::Comma: return "Comma";
        case KeyCode::Period: return "Period";
        case KeyCode::Slash: return "Slash";
        default: return "Other";
    }
}

Platform::~Platform() = default;

// --- transform and groups ---

Vec2 Platform::PointerLocal() const {
    Vec2 origin = _groups.empty() ? Vec2{} : _groups.back().Origin;
    return Vec2{_event.Pointer.X / _scale, _event.Pointer.Y / _scale} - origin;
}

Vec2 Platform::LocalToScreen(Vec2 local) const {
    Vec2 origin = _groups.empty() ? Vec2{} : _groups.back().Origin;
    return (local + origin) * _scale;
}

Rect Platform::LocalToScreen(Rect local) const {
    Vec2 p = LocalToScreen(Vec2{local.X, local.Y});
    return {p.X, p.Y, local.Width * _scale, local.Height * _scale};
}

Rect Platform::ClipRect() const {
    if (!_groups.empty()) return _groups.back().Clip;
    return {0, 0, static_cast<float>(ScreenWidth()), static_cast<float>(ScreenHeight())};
}

void Platform::BeginGroup(Rect r) {
    Vec2 origin = _groups.empty() ? Vec2{} : _groups.back().Origin;
    Rect clip = Rect::Intersect(ClipRect(), LocalToScreen(r));
    _groups.push_back({origin + Vec2{r.X, r.Y}, clip});
}

void Platform::EndGroup() {
    if (!_groups.empty()) _groups.pop_back();
}

// --- drawing ---

TextureId Platform::WhiteTexture() {
    if (_white == 0 || !TextureExists(_white)) {
        _white = CreateTexture(1, 1);
        const std::uint8_t white[4] = {255, 255, 255, 255};
        UpdateTexture(_white, white);
    }
    return _white;
}

void Platform::DrawQuadLocal(Rect r, TextureId tex, Rect uv, Color c) {
    if (_event.Type != EventType::Repaint || !TextureExists(tex)) return;
    Rect full = LocalToScreen(r);
    if (full.Empty()) return;
    Rect dest = Rect::Intersect(full, ClipRect());
    if (dest.Empty()) return;
    // The clipped part keeps its texels: shrink the uv rectangle by the same fractions.
    Rect cut;
    cut.X = uv.X + (dest.X - full.X) / full.Width * uv.Width;
    cut.Width = uv.Width * dest.Width / full.Width;
    cut.Y = uv.Y + (full.YMax() - dest.YMax()) / full.Height * uv.Height; // v runs upward
    cut.Height = uv.Height * dest.Height / full.Height;
    RenderQuad({tex, c * _tint, full, dest, cut});
}

void Platform::DrawRect(Rect r, Color c) { DrawQuadLocal(r, WhiteTexture(), {0, 0, 1, 1}, c); }

void Platform::DrawTexture(Rect r, TextureId tex, ScaleMode mode) {
    if (_event.Type != EventType::Repaint) return;
    if (mode == ScaleMode::ScaleToFit) {
        Vec2 size = TextureSize(tex);
        if (size.X > 0 && size.Y > 0 && r.Width > 0 && r.Height > 0) {
            float k = std::min(r.Width / size.X, r.Height / size.Y);
            float w = size.X * k, h = size.Y * k;
            r = {r.X + (r.Width - w) / 2, r.Y + (r.Height - h) / 2, w, h};
        }
    }
    DrawQuadLocal(r, tex, {0, 0, 1, 1}, Color::White());
}

void Platform::DrawTexture(Rect r, TextureId tex, Rect uv) { DrawQuadLocal(r, tex, uv, Color::White()); }

// --- text layout ---

namespace {

struct Piece {
    std::string Text;
    float FontSize;
    bool Bold;
    Prototype::Color Color;
    float Width = 0; // local units
};

struct Line {
    std::vector<Piece> Pieces;
    float Width = 0, Height = 0;
};

bool SameLook(const Piece& a, const Piece& b) {
    return a.FontSize == b.FontSize && a.Bold == b.Bold && a.Color == b.Color;
}

void Append(Line& line, const Piece& p) {
    if (p.Text.empty()) return;
    if (!line.Pieces.empty() && SameLook(line.Pieces.back(), p)) {
        line.Pieces.back().Text += p.Text;
    } else {
        line.Pieces.push_back(p);
    }
}

} // namespace

// Lays out spans into lines. wrapWidth <= 0 means no wrapping. All sizes in local units.
static std::vector<Line> LayoutLines(const std::vector<Text::Span>& spans, const TextStyle& style, float wrapWidth,
                                     const std::function<float(std::string_view, float, bool)>& measure,
                                     const std::function<float(float, bool)>& lineHeight) {
    // Hard lines: split every span at '\n'.
    std::vector<std::vector<Piece>> hard(1);
    for (const auto& s : spans) {
        std::size_t start = 0;
        while (true) {
            std::size_t nl = s.Text.find('\n', start);
            std::string part = s.Text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
            if (!part.empty()) hard.back().push_back({part, s.FontSize, s.Bold, s.Color});
            if (nl == std::string::npos) break;
            hard.emplace_back();
            start = nl + 1;
        }
    }

    std::vector<Line> lines;
    for (auto& pieces : hard) {
        if (wrapWidth <= 0) {
            Line line;
            for (auto& p : pieces) Append(line, p);
            lines.push_back(std::move(line));
            continue;
        }
        // Words: maximal runs of non-space characters, possibly across pieces; spaces between them.
        struct Atom {
            Piece P;
            bool Space;
        };
        std::vector<Atom> atoms;
        for (auto& p : pieces) {
            std::size_t i = 0;
            while (i < p.Text.size()) {
                bool space = p.Text[i] == ' ';
                std::size_t j = i;
                while (j < p.Text.size() && (p.Text[j] == ' ') == space) ++j;
                atoms.push_back({Piece{p.Text.substr(i, j - i), p.FontSize, p.Bold, p.Color}, space});
                i = j;
            }
        }
        Line line;
        std::vector<Piece> pendingSpace; // spaces kept only when a word follows on the same line
        float pendingSpaceWidth = 0;
        auto width = [&](const Piece& p) { return measure(p.Text, p.FontSize, p.Bold); };
        auto newLine = [&] {
            lines.push_back(std::move(line));
            line = Line{};
            pendingSpace.clear();
            pendingSpaceWidth = 0;
        };
        std::size_t a = 0;
        while (a < atoms.size()) {
            if (atoms[a].Space) {
                if (!line.Pieces.empty()) {
                    pendingSpace.push_back(atoms[a].P);
                    pendingSpaceWidth += width(atoms[a].P);
                }
                ++a;
                continue;
            }
            std::vector<Piece> word;
            float wordWidth = 0;
            while (a < atoms.size() && !atoms[a].Space) {
                word.push_back(atoms[a].P);
                wordWidth += width(atoms[a].P);
                ++a;
            }
            if (!line.Pieces.empty() && line.Width + pendingSpaceWidth + wordWidth > wrapWidth) newLine();
            if (line.Pieces.empty() && wordWidth > wrapWidth) {
                // A word wider than the line is broken between characters.
                for (auto& wp : word) {
                    std::size_t i = 0;
                    while (i < wp.Text.size()) {
                        std::size_t j = Text::Utf8NextBoundary(wp.Text, i);
                        Piece ch{wp.Text.substr(i, j - i), wp.FontSize, wp.Bold, wp.Color};
                        float cw = width(ch);
                        if (!line.Pieces.empty() && line.Width + cw > wrapWidth) newLine();
                        Append(line, ch);
                        line.Width += cw;
                        i = j;
                    }
                }
                continue;
            }
            for (auto& sp : pendingSpace) Append(line, sp);
            line.Width += pendingSpaceWidth;
            pendingSpace.clear();
            pendingSpaceWidth = 0;
            for (auto& wp : word) Append(line, wp);
            line.Width += wordWidth;
        }
        lines.push_back(std::move(line));
    }

    // Final measures: each piece as one run, line height from its tallest piece.
    float baseHeight = lineHeight(style.FontSize, style.Bold);
    for (auto& line : lines) {
        line.Width = 0;
        line.Height = line.Pieces.empty() ? baseHeight : 0;
        for (auto& p : line.Pieces) {
            p.Width = measure(p.Text, p.FontSize, p.Bold);
            line.Width += p.Width;
            line.Height = std::max(line.Height, lineHeight(p.FontSize, p.Bold));
        }
    }
    return lines;
}

namespace {
struct Measured {
    std::vector<Line> Lines;
    float Width = 0, Height = 0;
};
} // namespace

static Measured Measure(std::string_view text, const TextStyle& style, float wrapWidth,
                        const std::function<float(std::string_view, float, bool)>& measure,
                        const std::function<float(float, bool)>& lineHeight) {
    Measured m;
    auto spans = Text::Parse(text, style.FontSize, style.Bold, style.TextColor, style.RichText);
    m.Lines = LayoutLines(spans, style, wrapWidth, measure, lineHeight);
    for (auto& l : m.Lines) {
        m.Width = std::max(m.Width, l.Width);
        m.Height += l.Height;
    }
    return m;
}

#define TB_MEASURERS                                                   \
    auto measure = [this](std::string_view t, float size, bool bold) { \
        return MeasureRun(t, size * _scale, bold) / _scale;            \
    };                                                                 \
    auto lineHeight = [this](float size, bool bold) { return LineHeight(size * _scale, bold) / _scale; };

Vec2 Platform::CalcSize(std::string_view text, const TextStyle& style) {
    TB_MEASURERS
    Measured m = Measure(text, style, 0, measure, lineHeight);
    const Insets& pad = style.Padding;
    return {m.Width + pad.Left + pad.Right, m.Height + pad.Top + pad.Bottom};
}

float Platform::CalcHeight(std::string_view text, const TextStyle& style, float width) {
    TB_MEASURERS
    const Insets& pad = style.Padding;
    float wrap = style.WordWrap ? std::max(1e-3f, width - pad.Left - pad.Right) : 0;
    Measured m = Measure(text, style, wrap, measure, lineHeight);
    return m.Height + pad.Top + pad.Bottom;
}

std::vector<TextRun> Platform::LayoutLabel(Rect r, std::string_view text, const TextStyle& style) {
    TB_MEASURERS
    const Insets& pad = style.Padding;
    Rect content{r.X + pad.Left, r.Y + pad.Top, r.Width - pad.Left - pad.Right, r.Height - pad.Top - pad.Bottom};
    float wrap = style.WordWrap ? std::max(1e-3f, content.Width) : 0;
    Measured m = Measure(text, style, wrap, measure, lineHeight);

    int column = static_cast<int>(style.Alignment) % 3; // left, centre, right
    int row = static_cast<int>(style.Alignment) / 3;    // upper, middle, lower
    float y = content.Y;
    if (row == 1) y = content.Y + (content.Height - m.Height) / 2;
    if (row == 2) y = content.YMax() - m.Height;

    std::vector<TextRun> runs;
    for (const auto& line : m.Lines) {
        float x = content.X;
        if (column == 1) x = content.X + (content.Width - line.Width) / 2;
        if (column == 2) x = content.XMax() - line.Width;
        for (const auto& p : line.Pieces) {
            float h = lineHeight(p.FontSize, p.Bold);
            // Pieces of one line share their bottom, which keeps mixed sizes on a common base.
            runs.push_back({p.Text, p.FontSize, p.Bold, p.Color, Rect{x, y + line.Height - h, p.Width, h}});
            x += p.Width;
        }
        y += line.Height;
    }
    return runs;
}

#undef TB_MEASURERS

void Platform::DrawLabel(Rect r, std::string_view text, const TextStyle& style) {
    if (_event.Type != EventType::Repaint) return;
    Rect screen = LocalToScreen(r);
    OnLabel(screen, text, style);
    Rect clip = ClipRect();
    if (style.Clip) clip = Rect::Intersect(clip, screen);
    for (const auto& run : LayoutLabel(r, text, style)) {
        Rect full = LocalToScreen(run.Box);
        if (full.Empty()) continue;
        Rect dest = Rect::Intersect(full, clip);
        if (dest.Empty()) continue;
        Rect source{(dest.X - full.X) / full.Width, (dest.Y - full.Y) / full.Height, dest.Width / full.Width,
                    dest.Height / full.Height};
        RenderText({run.Text, run.FontSize * _scale, run.Bold, run.Color * _tint, full, dest, source});
    }
}

// --- passes ---

void Platform::DispatchGui(App& app, const GuiEvent& e) {
    _event = e;
    _scale = 1;
    _tint = Color::White();
    _groups.clear();
    if (_toolkit) _toolkit->BeginPass(e);
    ++_passes;

    app.DrawGui();

    _groups.clear();
    if (_toolkit) _toolkit->EndPass(*this, e);
}

// --- helpers ---

std::string PercentDecode(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool Platform::StoredName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (!alnum(name.front())) return false;
    for (const char c : name)
        if (!alnum(c) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

} // namespace Tinderbrisk::Prototype
