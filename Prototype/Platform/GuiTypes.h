// The plain values the client's platform seam speaks in: points, rectangles, colours, keys, GUI
// events, text styles, texture and sound ids. No behaviour beyond small helpers.
//
// Coordinates. Screen pixels have their origin top-left, y down; Rect is x, y of the top-left corner,
// width and height. Colours are r, g, b, a in 0..1.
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
#pragma once

#include <string>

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

// One positioned run of text, ready to draw (used by the platforms and by tests).
struct TextRun {
    std::string Text;
    float FontSize = 14; // GUI units
    bool Bold = false;
    Prototype::Color Color; // text colour before tint
    Rect Box;               // local units: x, y of the run's top-left; width, line height
};

} // namespace Tinderbrisk::Prototype
