// First cut: bodies follow.
#include "Gui/Gui.h"
namespace Tinderbrisk::Prototype {
TextStyle Gui::DefaultLabel() { return {}; }
TextStyle Gui::DefaultButton() { return {}; }
TextStyle Gui::DefaultTextField() { return {}; }
void Gui::Label(Rect, std::string_view, const TextStyle&) {}
bool Gui::Button(Rect, std::string_view, const TextStyle&) { return false; }
bool Gui::TransparentButton(Rect) { return false; }
bool Gui::TextField(Rect, std::string&, int, const TextStyle&) { return false; }
bool Gui::ButtonBehaviour(int, Rect) { return false; }
void Gui::DrawBox(Rect, const TextStyle&, float, int) {}
}
