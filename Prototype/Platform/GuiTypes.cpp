/*
 * Computes the overlap of two rectangles and turns key codes into fixed names. Both functions
 * depend on their arguments alone, and the names are string literals, so a caller may keep the
 * pointer and must not free it.
 */
#include "Prototype/Platform/GuiTypes.h"

#include <algorithm>

namespace Tinderbrisk::Prototype {

Rect Rect::Intersect(const Rect& a, const Rect& b) {
    float x0 = std::max(a.X, b.X), y0 = std::max(a.Y, b.Y);
    float x1 = std::min(a.XMax(), b.XMax()), y1 = std::min(a.YMax(), b.YMax());
    // Spans 0 to 10 and 15 to 20 give x0 = 15 and x1 = 10; the width of -5 is raised to 0, so
    // Empty() holds for the result.
    return {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

const char* KeyName(KeyCode k) {
    static const char* const letters[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                                          "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
    static const char* const digits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    static const char* const keypad[] = {"Keypad0", "Keypad1", "Keypad2", "Keypad3", "Keypad4",
                                         "Keypad5", "Keypad6", "Keypad7", "Keypad8", "Keypad9"};
    int v = static_cast<int>(k);
    // The distance from the first key of the range is the table index: D is 3 after A, so
    // letters[3]. This needs the enum to keep each range unbroken and in the table's order.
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
        // Takes KeyCode::Other and any value without a case, so a key added to the enum reads
        // "Other" until it is named here.
        default: return "Other";
    }
}

} // namespace Tinderbrisk::Prototype
