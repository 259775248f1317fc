// The immediate-mode toolkit the client's screens are written against. It uses only Platform,
// so controls behave the same on every platform.
//
// Use: the game keeps a Gui over its Platform and calls controls from its DrawGui(), once per
// GUI event (see Platform.h for how events flow). Every pass starts with scale 1, no groups,
// white tint, white background colour and Enabled() true.
//
//   void Game::DrawGui() {
//     _gui.SetScale(_platform.ScreenHeight() / 720.0f);        // 720 GUI units high
//     if (_gui.Button({10, 10, 200, 56}, "PLAY")) Start();     // true on the release
//     _gui.Label({10, 80, 400, 30}, "<b>Bots:</b> 5", style);   // draws in Repaint only
//   }
//
// Control ids are handed out in call order within a pass (NextControlId), so a control keeps
// its id from pass to pass while the screen's structure stays the same. A button takes the
// press (MouseDown inside it, primary button or touch: it becomes the hot control and the
// event is used) and reports a click on the MouseUp over the same control that took the
// press; a release elsewhere, or over another control, clicks nothing. Disabled controls
// (SetEnabled(false)) take ids but ignore input, and the toolkit's own buttons and text fields
// draw dimmed. Labels, DrawRect and DrawTexture are not controls and are never dimmed.
//
// A text field takes the keyboard focus when pressed and loses it on a press elsewhere, on
// Return or Escape, or when it is no longer placed. While focused it appends typed text (up
// to maxLength code points), Backspace removes the last character, Return ends the editing
// (TextFieldSubmitted() is true for that call). The caret stays at the end of the text.
//
// Tint (SetTint) multiplies everything drawn. BackgroundColor multiplies the box colour of
// buttons and text fields (their style's Background).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Prototype/Platform/Platform.h"

namespace Tinderbrisk::Prototype {

// The toolkit's bookkeeping between passes. The platform holds it (one for every Gui over that
// platform) and resets the per-pass part at the start of each pass.
struct GuiState : PassState {
    int NextId = 1;            // control ids are handed out in call order within a pass
    int HotControl = 0;        // the control that took the current press
    int KeyboardControl = 0;   // the text field with the keyboard focus
    bool KeyboardSeen = false; // the focused field was placed in this pass
    bool FocusClaimed = false; // a text field took this pass's press
    bool Enabled = true;
    Color BackgroundColor = Color::White();
    bool Submitted = false; // the last text field saw Return
    // The controls placed in this pass, in screen pixels, for checks of a screen's layout.
    struct Placed {
        Rect Screen;
        bool Enabled = true;
    };
    std::vector<Placed> Controls;

    void BeginPass(const GuiEvent& e) override;
    // Ends the press on a release, and the editing on a press that no text field took or on a
    // repaint without the focused field.
    void EndPass(Platform& platform, const GuiEvent& e) override;
};

class Gui {
public:
    explicit Gui(Platform& platform);

    Platform& Host() const { return *_p; }
    GuiEvent& Event() const { return _p->Event(); }
    bool IsRepaint() const { return _p->Event().Type == EventType::Repaint; }
    Vec2 PointerLocal() const { return _p->PointerLocal(); }

    // --- state of the pass ---
    bool Enabled() const { return _st->Enabled; }
    void SetEnabled(bool on) { _st->Enabled = on; }
    Color Tint() const { return _p->Tint(); }
    void SetTint(Color c) { _p->SetTint(c); }
    Color BackgroundColor() const { return _st->BackgroundColor; }
    void SetBackgroundColor(Color c) { _st->BackgroundColor = c; }
    float Scale() const { return _p->GuiScale(); }
    void SetScale(float s) { _p->SetGuiScale(s); }
    void BeginGroup(Rect r) { _p->BeginGroup(r); } // local origin at r, clipped to r
    void EndGroup() { _p->EndGroup(); }

    // --- the toolkit's base styles ---
    // Label: 14, normal, upper left, no wrap, no clip, rich text on, white, no padding.
    static TextStyle DefaultLabel();
    // Button: label looks centred, padding 6/6/4/4, slate box.
    static TextStyle DefaultButton();
    // Text field: 14, middle left, clipped, no rich text, padding 8/8/4/4, dark box.
    static TextStyle DefaultTextField();

    // --- controls ---
    void Label(Rect r, std::string_view text, const TextStyle& style);
    void Label(Rect r, std::string_view text) { Label(r, text, DefaultLabel()); }
    bool Button(Rect r, std::string_view text, const TextStyle& style);
    bool Button(Rect r, std::string_view text) { return Button(r, text, DefaultButton()); }
    // No content, no look: draws nothing, clicks like a button.
    bool TransparentButton(Rect r);
    // Edits text in place; true when this call changed it.
    bool TextField(Rect r, std::string& text, int maxLength, const TextStyle& style);
    bool TextField(Rect r, std::string& text, int maxLength) {
        return TextField(r, text, maxLength, DefaultTextField());
    }
    bool TextFieldSubmitted() const { return _st->Submitted; }
    bool HasKeyboardFocus() const { return _st->KeyboardControl != 0; }

    // --- drawing (Repaint only) ---
    void DrawRect(Rect r, Color c) { _p->DrawRect(r, c); }
    void DrawTexture(Rect r, TextureId t, ScaleMode m = ScaleMode::StretchToFill) { _p->DrawTexture(r, t, m); }
    void DrawTexture(Rect r, TextureId t, Rect uv) { _p->DrawTexture(r, t, uv); }
    TextureId WhiteTexture() { return _p->WhiteTexture(); }

    // --- measuring ---
    Vec2 CalcSize(std::string_view text, const TextStyle& style) { return _p->CalcSize(text, style); }
    float CalcHeight(std::string_view text, const TextStyle& style, float width) {
        return _p->CalcHeight(text, style, width);
    }

    // --- building blocks for other controls ---
    int NextControlId() { return _st->NextId++; }
    int HotControl() const { return _st->HotControl; }
    int KeyboardControl() const { return _st->KeyboardControl; }
    // The press/release logic of a button with this id over r; true on the click.
    bool ButtonBehaviour(int id, Rect r);

private:
    void DrawBox(Rect r, const TextStyle& style, float shade, int id);
    void Place(Rect r);
    Platform* _p;
    GuiState* _st; // owned by the platform
};

} // namespace Tinderbrisk::Prototype
