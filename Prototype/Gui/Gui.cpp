/*
 * Implements immediate-mode buttons, labels and text fields that are called again for every GUI
 * event. Each call takes the next id, reacts to the current event and draws only when that event
 * is Repaint. What must outlive a pass, the pressed control and the focused field, sits in a
 * GuiState held by the platform, and controls recognise themselves there by id. BeginPass has to
 * run before the controls and EndPass after them, since EndPass judges focus by the flags the text
 * fields set.
 */
#include "Prototype/Gui/Gui.h"

#include <algorithm>
#include <memory>

#include "Prototype/Platform/RichText.h"

namespace Tinderbrisk::Prototype {
namespace {

constexpr float DisabledAlpha = 0.5f;

// Brightening stops at 1 for each channel, and alpha is left alone so that shading never changes
// how faded a box is.
Color Shade(Color c, float k) {
    return {std::min(1.0f, c.R * k), std::min(1.0f, c.G * k), std::min(1.0f, c.B * k), c.A};
}

bool IsPrimaryPress(const GuiEvent& e) { return e.Button == 0; }

} // namespace

void GuiState::BeginPass(const GuiEvent& e) {
    (void)e;
    // Counting restarts so that the same call order yields the same ids. HotControl and
    // KeyboardControl are left out of this reset because a press or a focus has to last into later
    // passes.
    NextId = 1;
    Enabled = true;
    BackgroundColor = Color::White();
    Submitted = false;
    KeyboardSeen = false;
    FocusClaimed = false;
    Controls.clear();
}

void GuiState::EndPass(Platform& platform, const GuiEvent& e) {
    // Runs after the controls have compared their ids with it. It also ends a press whose button
    // was disabled in the meantime and so ignored the release.
    if (e.Type == EventType::MouseUp) HotControl = 0;
    bool dropFocus = false;
    // A press that no text field took ends the editing, as does a frame without the field.
    if (e.Type == EventType::MouseDown && !FocusClaimed) dropFocus = true;
    // Only a Repaint pass decides whether the focused field is gone; its absence from a pass of
    // another type changes nothing here.
    if (e.Type == EventType::Repaint && !KeyboardSeen) dropFocus = true;
    if (dropFocus && KeyboardControl != 0) {
        KeyboardControl = 0;
        platform.SetTextInputActive(false);
    }
}

// The cast gives null when the platform holds no state yet or one of another type, and a new state
// is installed then. Otherwise this Gui joins the one already there.
Gui::Gui(Platform& platform) : _p(&platform), _st(dynamic_cast<GuiState*>(platform.ToolkitState())) {
    if (_st) return;
    auto state = std::make_unique<GuiState>();
    // The plain pointer is taken before the move, which leaves the unique_ptr empty.
    _st = state.get();
    platform.SetToolkitState(std::move(state));
}

TextStyle Gui::DefaultLabel() {
    TextStyle s;
    s.FontSize = 14;
    s.Alignment = TextAnchor::UpperLeft;
    s.WordWrap = false;
    s.Clip = false;
    s.RichText = true;
    s.TextColor = Color::White();
    return s;
}

TextStyle Gui::DefaultButton() {
    TextStyle s = DefaultLabel();
    s.Alignment = TextAnchor::MiddleCenter;
    s.Padding = {6, 6, 4, 4};
    s.Background = {0.38f, 0.40f, 0.47f, 1};
    return s;
}

TextStyle Gui::DefaultTextField() {
    TextStyle s = DefaultLabel();
    s.Alignment = TextAnchor::MiddleLeft;
    s.Clip = true;
    // Markup typed by the user is shown as written instead of being read as formatting.
    s.RichText = false;
    s.Padding = {8, 8, 4, 4};
    s.Background = {0.12f, 0.12f, 0.15f, 1};
    return s;
}

void Gui::Label(Rect r, std::string_view text, const TextStyle& style) {
    if (!IsRepaint()) return;
    _p->DrawLabel(r, text, style);
}

// A click spans two passes: the press stores the id in HotControl, and the release compares
// against it. The id must therefore be the same in both passes.
bool Gui::ButtonBehaviour(int id, Rect r) {
    GuiEvent& e = Event();
    GuiState& st = *_st;
    if (!st.Enabled) return false;
    if (e.Type == EventType::MouseDown && IsPrimaryPress(e) && r.Contains(PointerLocal())) {
        st.HotControl = id;
        e.Use();
        return false;
    }
    if (e.Type == EventType::MouseUp && st.HotControl == id) {
        // The press is let go before the position is tested, so a release outside the button ends
        // it as well, just without a click.
        st.HotControl = 0;
        e.Use();
        return r.Contains(PointerLocal());
    }
    return false;
}

// The box of a button or text field: the style's background × the background colour, lighter
// under the pointer, darker while pressed, faded when disabled.
void Gui::DrawBox(Rect r, const TextStyle& style, float shade, int id) {
    const GuiState& st = *_st;
    Color c = style.Background * st.BackgroundColor;
    if (st.Enabled) {
        bool inside = r.Contains(PointerLocal());
        // A held button whose pointer has moved off it gets neither shade. The factors multiply
        // the caller's: a focused field under a desktop pointer reaches 1.25 × 1.15 = 1.4375.
        if (st.HotControl == id && inside) shade *= 0.8f;
        else if (inside && _p->Desktop()) shade *= 1.15f;
    } else {
        c.A *= DisabledAlpha;
    }
    c = Shade(c, shade);
    if (c.A <= 0) return;
    _p->DrawRect(r, c);
    // A one-unit darker rim keeps neighbouring boxes apart.
    Color rim = Shade(c, 0.6f);
    _p->DrawRect({r.X, r.YMax() - 1, r.Width, 1}, rim);
}

// The rectangle is converted with the scale and groups in force at this moment, so it must be
// recorded before the caller changes them.
void Gui::Place(Rect r) { _st->Controls.push_back({_p->LocalToScreen(r), _st->Enabled}); }

bool Gui::Button(Rect r, std::string_view text, const TextStyle& style) {
    // Taken even when the button is disabled, so that switching it off does not shift the ids of
    // the controls after it.
    int id = NextControlId();
    Place(r);
    bool clicked = ButtonBehaviour(id, r);
    if (IsRepaint()) {
        DrawBox(r, style, 1.0f, id);
        if (!text.empty()) {
            TextStyle s = style;
            // DrawBox fades only the box, so the text needs its own fading.
            if (!Enabled()) s.TextColor.A *= DisabledAlpha;
            _p->DrawLabel(r, text, s);
        }
    }
    return clicked;
}

bool Gui::TransparentButton(Rect r) {
    Place(r);
    return ButtonBehaviour(NextControlId(), r);
}

bool Gui::TextField(Rect r, std::string& text, int maxLength, const TextStyle& style) {
    int id = NextControlId();
    Place(r);
    GuiState& st = *_st;
    GuiEvent& e = Event();
    // Each field clears this, so TextFieldSubmitted() speaks of the latest TextField call and must
    // be asked before the next field is placed.
    st.Submitted = false;
    bool changed = false;
    auto limit = [&](std::string& s) {
        // A negative maxLength means no limit.
        if (maxLength >= 0 && Text::Utf8Length(s) > static_cast<std::size_t>(maxLength)) {
            s = Text::Utf8Prefix(s, static_cast<std::size_t>(maxLength));
            return true;
        }
        return false;
    };
    // Runs in every pass, focused or not, and a cut counts as a change: with a limit of 4,
    // "ABCDEFG" becomes "ABCD" and the call returns true.
    changed |= limit(text);

    auto dropFocus = [&] {
        st.KeyboardControl = 0;
        _p->SetTextInputActive(false);
    };

    if (st.KeyboardControl == id) {
        st.KeyboardSeen = true;
        if (!st.Enabled) dropFocus(); // a field that is switched off stops taking keys
    }
    if (st.Enabled) {
        if (e.Type == EventType::MouseDown && IsPrimaryPress(e) && r.Contains(PointerLocal())) {
            if (st.KeyboardControl != id) _p->SetTextInputActive(true);
            st.KeyboardControl = id;
            st.FocusClaimed = true;
            // The check above ran before this field had the focus, so the flag has to be set here
            // too.
            st.KeyboardSeen = true;
            e.Use();
        } else if (e.Type == EventType::KeyDown && st.KeyboardControl == id) {
            if (!e.Text.empty()) {
                std::size_t length = Text::Utf8Length(text);
                std::size_t i = 0;
                // Goes through the typed text one UTF-8 character at a time, so a character of
                // several bytes is appended whole or not at all.
                while (i < e.Text.size()) {
                    std::size_t j = Text::Utf8NextBoundary(e.Text, i);
                    auto ch = static_cast<unsigned char>(e.Text[i]);
                    // Only one-byte characters can be control characters here; tab (0x09) and 0x7f
                    // are dropped.
                    bool control = j == i + 1 && (ch < 0x20 || ch == 0x7f);
                    if (!control && (maxLength < 0 || length < static_cast<std::size_t>(maxLength))) {
                        text.append(e.Text, i, j - i);
                        ++length;
                        changed = true;
                    }
                    i = j;
                }
                e.Use();
            } else if (e.Key == KeyCode::Backspace) {
                if (!text.empty()) {
                    Text::Utf8PopBack(text);
                    changed = true;
                }
                e.Use();
            } else if (e.Key == KeyCode::Return || e.Key == KeyCode::KeypadEnter) {
                st.Submitted = true;
                dropFocus();
                e.Use();
            } else if (e.Key == KeyCode::Escape) {
                dropFocus();
                e.Use();
            }
        }
    }

    if (IsRepaint()) {
        bool focused = st.KeyboardControl == id;
        DrawBox(r, style, focused ? 1.25f : 1.0f, id);
        TextStyle s = style;
        s.WordWrap = false; // one line; the end stays in view while typing
        if (!st.Enabled) s.TextColor.A *= DisabledAlpha;
        const Insets& pad = style.Padding;
        Rect content{r.X + pad.Left, r.Y + pad.Top, r.Width - pad.Left - pad.Right, r.Height - pad.Top - pad.Bottom};
        TextStyle inner = s;
        // The padding is already taken off in content and would otherwise count twice.
        inner.Padding = {};
        float textWidth = _p->CalcSize(text, inner).X;
        float caretWidth = 2;
        // Moves long text left until its end and the caret fit: text 280 wide in 184 of space
        // gives 280 + 2 - 184 = 98.
        float shift = focused ? std::max(0.0f, textWidth + caretWidth - content.Width) : 0.0f;
        _p->BeginGroup(content);
        Rect local{-shift, 0, std::max(content.Width, textWidth) + shift, content.Height};
        // Dividing by 3 gives the row and the remainder the column, so 4 becomes 3: same row, left
        // column. Centred or right-aligned text would land elsewhere in the widened rectangle.
        if (shift > 0) inner.Alignment = static_cast<TextAnchor>(static_cast<int>(inner.Alignment) / 3 * 3); // left
        _p->DrawLabel(local, text, inner);
        if (focused) {
            // The caret sits after the text, as high as one line.
            float lineHeight = _p->CalcSize("", inner).Y;
            float x = local.X + textWidth;
            int column = static_cast<int>(inner.Alignment) % 3;
            if (column == 1) x = local.X + (local.Width - textWidth) / 2 + textWidth;
            if (column == 2) x = local.XMax();
            int row = static_cast<int>(inner.Alignment) / 3;
            float y = 0;
            if (row == 1) y = (content.Height - lineHeight) / 2;
            if (row == 2) y = content.Height - lineHeight;
            // Text that reaches the right edge would put the caret outside the group's clip, so it
            // is held 2 units inside.
            _p->DrawRect({std::min(x, content.Width - caretWidth), y, caretWidth, lineHeight}, s.TextColor);
        }
        _p->EndGroup();
    }
    return changed;
}

} // namespace Tinderbrisk::Prototype
