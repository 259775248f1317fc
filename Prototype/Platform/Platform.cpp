// First cut: bodies follow.
#include "Platform/Platform.h"
namespace Tinderbrisk::Prototype {
Rect Rect::Intersect(const Rect& a, const Rect&) { return a; }
const char* KeyName(KeyCode) { return ""; }
Platform::~Platform() = default;
Vec2 Platform::PointerLocal() const { return _event.Pointer; }
void Platform::BeginGroup(Rect) {}
void Platform::EndGroup() {}
Vec2 Platform::LocalToScreen(Vec2 l) const { return l; }
Rect Platform::LocalToScreen(Rect l) const { return l; }
Rect Platform::ClipRect() const { return {}; }
void Platform::DrawRect(Rect, Color) {}
void Platform::DrawTexture(Rect, TextureId, ScaleMode) {}
void Platform::DrawTexture(Rect, TextureId, Rect) {}
void Platform::DrawLabel(Rect, std::string_view, const TextStyle&) {}
Vec2 Platform::CalcSize(std::string_view, const TextStyle&) { return {}; }
float Platform::CalcHeight(std::string_view, const TextStyle&, float) { return 0; }
std::vector<TextRun> Platform::LayoutLabel(Rect, std::string_view, const TextStyle&) { return {}; }
TextureId Platform::WhiteTexture() { return _white; }
void Platform::DispatchGui(App& app, const GuiEvent& e) { _event = e; app.DrawGui(); }
void Platform::DrawQuadLocal(Rect, TextureId, Rect, Color) {}
std::string PercentDecode(std::string_view s) { return std::string(s); }
}
