// The platform seam: everything the client needs of its host, and nothing else.
//
// How a frame runs (the same on every implementation):
//   1. App::FrameUpdate() once.
//   2. For every queued input (pointer press/release, key press, typed text) one GUI pass:
//      the platform sets Event() to that input and calls App::DrawGui().
//   3. One Layout pass, then one Repaint pass (App::DrawGui() each time).
//   4. Pending CaptureScreen() requests are written from the repainted frame, then it is shown.
// Drawing primitives do nothing outside Repaint, so a pass for input costs no drawing.
//
// Coordinates. Screen pixels have their origin top-left, y down. Each pass starts with
// GuiScale() == 1, no clip groups, Tint() == white. SetGuiScale(s) makes one GUI unit s pixels
// (uniform, like a scale matrix). BeginGroup(r) moves the origin to r's top-left corner and
// clips everything until the matching EndGroup() to r; groups nest. PointerLocal() gives the
// pointer in the current local units, so hit tests work inside groups.
//
// Events. Event().Type is Layout, Repaint, MouseDown, MouseUp or KeyDown (a pointer press is a
// left click or a touch). KeyDown carries Key (KeyCode::None for typed text) and Text (the
// UTF-8 characters typed, empty for plain key presses). Shift is the modifier state at the
// event. A handler that consumes an event calls Event().Use(); its type becomes Used and
// later controls of the same pass ignore it.
//
// Text. A TextStyle gives font size (GUI units), bold, alignment, word wrap, clipping to the
// label rectangle, rich text and colour. With rich text on, <b>..</b>, <color=#rrggbb>..
// </color>, <color=#rrggbbaa>..</color> and <size=N>..</size> change the runs they enclose;
// a tag that is malformed or closes something not open is shown literally.
//
// Textures are RGBA8 pixel arrays with the FIRST ROW AT THE BOTTOM of the picture, sampled
// with nearest filtering and clamped edges. Texture coordinates (uv) are normalised with the
// origin at the bottom-left and v pointing up, so uv (0, 0, 1, 1) is the whole texture.
//
// Safe area: SafeArea() is in pixels with its origin at the BOTTOM-LEFT corner and y upward.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Tinderbrisk::Prototype {

struct Vec2 {
    float X = 0, Y = 0;
    friend bool operator==(const Vec2&, const Vec2&) = default;
    Vec2 operator+(Vec2 o) const { return {X + o.X, Y + o.Y}; }
    Vec2 operator-(Vec2 o) const { return {X - o.X, Y - o.Y}; }
    Vec2 operator*(float s) const { return {X * s, Y * s}; }
};

// x, y of the top-left corner, width and height; y grows downward.
struct Rect {
    float X = 0, Y = 0, Width = 0, Height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
    float XMax() const { return X + Width; }
    float YMax() const { return Y + Height; }
    // Half-open, so two touching rectangles never both contain a point.
    bool Contains(Vec2 p) const { return p.X >= X && p.X < X + Width && p.Y >= Y && p.Y < Y + Height; }
    bool Empty() const { return !(Width > 0 && Height > 0); }
    // The overlap of two rectangles (width/height 0 when they do not overlap).
    static Rect Intersect(const Rect& a, const Rect& b);
};

// r, g, b, a in 0..1.
struct Color {
    float R = 1, G = 1, B = 1, A = 1;
    friend bool operator==(const Color&, const Color&) = default;
    Color operator*(const Color& o) const { return {R * o.R, G * o.G, B * o.B, A * o.A}; }
    Color WithAlpha(float a) const { return {R, G, B, a}; }
    static constexpr Color White() { return {1, 1, 1, 1}; }
    static constexpr Color Black() { return {0, 0, 0, 1}; }
    static constexpr Color Clear() { return {0, 0, 0, 0}; }
};

// Keys of the main keyboard, the keypad and the editing/navigation block.
enum class KeyCode {
    None = 0,
    A,
    B,
    C,
    D,
    E,
    F,
    G,
    H,
    I,
    J,
    K,
    L,
    M,
    N,
    O,
    P,
    Q,
    R,
    S,
    T,
    U,
    V,
    W,
    X,
    Y,
    Z,
    Digit0,
    Digit1,
    Digit2,
    Digit3,
    Digit4,
    Digit5,
    Digit6,
    Digit7,
    Digit8,
    Digit9,
    Keypad0,
    Keypad1,
    Keypad2,
    Keypad3,
    Keypad4,
    Keypad5,
    Keypad6,
    Keypad7,
    Keypad8,
    Keypad9,
    KeypadEnter,
    KeypadPlus,
    KeypadMinus,
    Space,
    Return,
    Escape,
    Tab,
    Backspace,
    Delete,
    Insert,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    Minus,
    Equals,
    Comma,
    Period,
    Slash,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Other,
};
// The short name; inside a class that has a member called Key, write KeyCode.
using Key = KeyCode;
const char* KeyName(KeyCode k);

enum class EventType { Layout, Repaint, MouseDown, MouseUp, KeyDown, Used };

struct GuiEvent {
    EventType Type = EventType::Layout;
    Vec2 Pointer;                // screen pixels; the pointer's position in every event
    KeyCode Key = KeyCode::None; // KeyDown only
    std::string Text;            // KeyDown only: characters typed (UTF-8)
    bool Shift = false;
    int Button = 0;     // MouseDown/MouseUp: 0 primary (and touch), 1 secondary, 2 middle
    bool Touch = false; // the press or release came from a touch screen
    void Use() { Type = EventType::Used; }
    bool IsRepaint() const { return Type == EventType::Repaint; }
};

enum class TextAnchor {
    UpperLeft,
    UpperCenter,
    UpperRight,
    MiddleLeft,
    MiddleCenter,
    MiddleRight,
    LowerLeft,
    LowerCenter,
    LowerRight,
};

struct Insets {
    float Left = 0, Right = 0, Top = 0, Bottom = 0;
    friend bool operator==(const Insets&, const Insets&) = default;
};

// How text is drawn; the control fields (Background, Padding) are used by the toolkit's
// buttons and text fields. A label draws only its text, inside the rectangle less Padding.
struct TextStyle {
    float FontSize = 14;
    bool Bold = false;
    TextAnchor Alignment = TextAnchor::UpperLeft;
    bool WordWrap = false;
    bool Clip = false; // cut the text off at the label rectangle
    bool RichText = true;
    Color TextColor = Color::White();
    Insets Padding;
    Color Background = Color::Clear(); // box colour of controls (multiplied by the background colour)
    friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

using TextureId = int; // 0 is never a texture

// The game's short sound effects; the platform makes each one itself (no sound files).
enum class SoundId {
    Shot,      // the player's hero shoots
    Blow,      // the player's hero strikes in melee
    HitTaken,  // the player's hero is hit
    Merge,     // a merge of the player's tiles
    PickUp,    // the player's hero picks up a tile
    Storm,     // the storm bites the player's hero
    Death,     // a hero dies
    Countdown, // each of the plan clock's last seconds
    Victory,
    Defeat,
};
constexpr int SoundCount = 10;

enum class ScaleMode { StretchToFill, ScaleToFit };

// What the platform drives. The game implements it.
class App {
public:
    virtual ~App() = default;
    virtual void Initialize() {}
    virtual void FrameUpdate() {}
    virtual void DrawGui() = 0;
};

class Platform;

// What a toolkit keeps from pass to pass (which control holds the press or the keyboard). The
// platform holds one, so every toolkit object over it shares it, and tells it when each pass
// begins and ends, so that every pass starts from the same state.
class PassState {
public:
    virtual ~PassState() = default;
    virtual void BeginPass(const GuiEvent& e) = 0;
    // After the app's pass, with the groups it left open closed.
    virtual void EndPass(Platform& platform, const GuiEvent& e) = 0;
};

// One positioned run of text, ready to draw (used by the platforms and by tests).
struct TextRun {
    std::string Text;
    float FontSize = 14; // GUI units
    bool Bold = false;
    Prototype::Color Color; // text colour before tint
    Rect Box;               // local units: x, y of the run's top-left; width, line height
};

class Platform {
public:
    virtual ~Platform();

    // --- screen ---
    virtual int ScreenWidth() const = 0; // pixels
    virtual int ScreenHeight() const = 0;
    virtual Rect SafeArea() const = 0; // pixels, origin bottom-left, y up
    virtual bool Desktop() const = 0;  // false on phones and tablets
    // Screen pixels per CSS pixel (a point, the unit touch-target sizes are given in): 2 or 3 on
    // most phones. A host that cannot tell keeps 1.
    virtual float DevicePixelRatio() const { return 1; }
    virtual void SetTargetFrameRate(int framesPerSecond) = 0;
    virtual void SetKeepScreenOn(bool on) = 0;

    // --- the current GUI event ---
    GuiEvent& Event() { return _event; }
    const GuiEvent& Event() const { return _event; }
    Vec2 PointerLocal() const; // the pointer in current local units

    // --- transform and clip groups ---
    void SetGuiScale(float s) { _scale = s > 0 ? s : 1; }
    float GuiScale() const { return _scale; }
    void BeginGroup(Rect r);
    void EndGroup();
    int GroupDepth() const { return static_cast<int>(_groups.size()); }
    Vec2 LocalToScreen(Vec2 local) const; // pixels
    Rect LocalToScreen(Rect local) const;
    Rect ClipRect() const; // the current clip, screen pixels

    // --- tint: multiplies everything drawn ---
    void SetTint(Color c) { _tint = c; }
    Color Tint() const { return _tint; }

    // --- drawing (Repaint only; elsewhere nothing happens) ---
    void DrawRect(Rect r, Color c); // a solid rectangle in c × tint
    void DrawTexture(Rect r, TextureId tex, ScaleMode mode = ScaleMode::StretchToFill);
    void DrawTexture(Rect r, TextureId tex, Rect uv); // part of a texture, uv as described above
    void DrawLabel(Rect r, std::string_view text, const TextStyle& style);

    // --- text measuring (any event) ---
    // Size of the text without wrapping (explicit "\n" still breaks lines), padding included.
    Vec2 CalcSize(std::string_view text, const TextStyle& style);
    // Height of the text wrapped to width (when the style wraps), padding included.
    float CalcHeight(std::string_view text, const TextStyle& style, float width);
    // The runs a label would draw, in local units (what DrawLabel draws, before clipping).
    std::vector<TextRun> LayoutLabel(Rect r, std::string_view text, const TextStyle& style);

    // --- textures ---
    virtual TextureId CreateTexture(int width, int height) = 0; // transparent at first
    // rgba: width × height × 4 bytes, first row at the bottom. Wrong sizes are ignored.
    virtual void UpdateTexture(TextureId tex, std::span<const std::uint8_t> rgba) = 0;
    virtual void DestroyTexture(TextureId tex) = 0;
    virtual bool TextureExists(TextureId tex) const = 0;
    virtual Vec2 TextureSize(TextureId tex) const = 0; // (0, 0) when it does not exist
    TextureId WhiteTexture();

    // --- clocks ---
    virtual float DeltaTime() const = 0;             // seconds of the last frame
    virtual double UnscaledTime() const = 0;         // seconds since start, at this frame's start
    virtual double RealTimeSinceStartup() const = 0; // seconds since start, now
    virtual std::int64_t LocalNowTicks() const = 0;  // local date-time, 100 ns since 0001-01-01

    // --- stored settings (persisted by the platform) ---
    virtual std::optional<std::string> GetSetting(const std::string& key) const = 0;
    virtual void SetSetting(const std::string& key, const std::string& value) = 0;

    // --- stored files: whole files the game keeps between runs (the saved replays) ---
    // An area is a folder of the game's own and a name a file in it; both come from the game, never
    // from outside input, and must pass StoredName (else nothing is written, read or removed). A write
    // replaces the file whole or leaves the old one; a read gives none for a missing file and for one
    // longer than maxBytes. A host without storage keeps these defaults: nothing is stored.
    virtual bool WriteStored(std::string_view area, std::string_view name, std::string_view bytes) {
        (void)area;
        (void)name;
        (void)bytes;
        return false;
    }
    virtual std::optional<std::string> ReadStored(std::string_view area, std::string_view name,
                                                  std::size_t maxBytes) const {
        (void)area;
        (void)name;
        (void)maxBytes;
        return std::nullopt;
    }
    // The names in an area (only those StoredName accepts), in no particular order.
    virtual std::vector<std::string> ListStored(std::string_view area) const {
        (void)area;
        return {};
    }
    virtual bool RemoveStored(std::string_view area, std::string_view name) {
        (void)area;
        (void)name;
        return false;
    }
    // 1 to 64 of [A-Za-z0-9._-], starting with a letter or digit: never a path, never hidden.
    static bool StoredName(std::string_view name);

    // --- program facts ---
    virtual const std::vector<std::string>& Arguments() const = 0; // without the program name
    virtual std::string PageAddress() const = 0;                   // address of the hosting page; empty on desktop
    virtual std::string Version() const = 0;
    virtual void Log(std::string_view line) = 0; // debug log
    // Writes the current frame, once it has been drawn, to a PNG file at path.
    virtual void CaptureScreen(const std::string& path) = 0;
    virtual void Quit() = 0;
    virtual bool QuitRequested() const = 0;

    // Text input (on-screen keyboard, IME) is wanted while a text field has the focus.
    virtual void SetTextInputActive(bool on) = 0;

    // --- sound and window (optional: a host without them keeps these no-ops) ---
    // Starts one effect at volume 0..1 over whatever else is playing; never blocks.
    virtual void PlaySound(SoundId id, float volume) {
        (void)id;
        (void)volume;
    }
    // The window over the whole screen, or back to a window.
    virtual void SetFullscreen(bool on) { (void)on; }

    // Changes whenever text may measure differently than before (the fonts were replaced), so that
    // what an app keeps of its text measures can be dropped.
    std::uint64_t FontGeneration() const { return _fontGeneration; }

    // The toolkit's state (see PassState); null until a toolkit sets one.
    PassState* ToolkitState() const { return _toolkit.get(); }
    void SetToolkitState(std::unique_ptr<PassState> state) { _toolkit = std::move(state); }

    // Runs one GUI pass of app for event e: resets the per-pass state, calls app.DrawGui(),
    // then closes what the pass left open. Both implementations dispatch through this.
    void DispatchGui(App& app, const GuiEvent& e);
    // How many passes have run.
    std::uint64_t PassCount() const { return _passes; }

    // Positioned glyph run in screen pixels, after transform and clip.
    struct TextDraw {
        std::string_view Text;
        float PixelSize = 0; // font size in pixels
        bool Bold = false;
        Prototype::Color Color; // run colour × tint
        Rect Full;              // where the whole run sits, pixels
        Rect Dest;              // the visible part, pixels
        Rect Source;            // the visible part as a fraction of Full (origin top-left)
    };
    struct QuadDraw {
        TextureId Texture = 0;
        Prototype::Color Color;
        Rect Full; // pixels, the whole quad before clipping
        Rect Dest; // pixels, clipped
        Rect Uv;   // texture coordinates of Dest (origin bottom-left, v up)
    };

protected:
    Platform() = default;
    // Backend hooks. Rendering hooks are called in Repaint only, with everything clipped.
    virtual void RenderQuad(const QuadDraw& q) = 0;
    virtual void RenderText(const TextDraw& t) = 0;
    // A label about to be drawn (its rectangle in pixels); its runs follow as RenderText.
    virtual void OnLabel(Rect screenRect, std::string_view text, const TextStyle& style) {
        (void)screenRect;
        (void)text;
        (void)style;
    }
    // Measures one line of text without tags, in pixels, at a font size in pixels.
    virtual float MeasureRun(std::string_view utf8, float pixelSize, bool bold) = 0;
    virtual float LineHeight(float pixelSize, bool bold) = 0;
    void FontsChanged() { ++_fontGeneration; }

private:
    struct Group {
        Vec2 Origin;
        Rect Clip;
    }; // origin in unscaled units, clip in pixels
    void DrawQuadLocal(Rect r, TextureId tex, Rect uv, Color c);
    GuiEvent _event;
    float _scale = 1;
    Color _tint = Color::White();
    std::vector<Group> _groups;
    std::unique_ptr<PassState> _toolkit;
    std::uint64_t _passes = 0;
    std::uint64_t _fontGeneration = 0;
    TextureId _white = 0;
};

// Undoes %XX escapes (URI data); a malformed escape is kept as it is. '+' stays '+'.
std::string PercentDecode(std::string_view s);

} // namespace Tinderbrisk::Prototype
