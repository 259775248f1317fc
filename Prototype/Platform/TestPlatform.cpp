// First cut: bodies follow.
#include "Platform/TestPlatform.h"
namespace Tinderbrisk::Prototype {
TestPlatform::TestPlatform() = default;
TestPlatform::~TestPlatform() = default;
void TestPlatform::SetScreen(int w, int h) { _width = w; _height = h; _safe = {0, 0, float(w), float(h)}; }
void TestPlatform::Press(Vec2, bool) {}
void TestPlatform::Release(Vec2, bool) {}
void TestPlatform::KeyDown(KeyCode, bool) {}
void TestPlatform::TypeText(std::string) {}
void TestPlatform::Start(App& app) { app.Initialize(); }
void TestPlatform::RunFrame(App&) {}
void TestPlatform::RunPass(App&, EventType) {}
std::vector<const DrawCommand*> TestPlatform::Labels() const { return {}; }
std::vector<const DrawCommand*> TestPlatform::Quads() const { return {}; }
const DrawCommand* TestPlatform::FindLabel(std::string_view) const { return nullptr; }
const DrawCommand* TestPlatform::FindLabelContaining(std::string_view) const { return nullptr; }
std::vector<std::uint8_t> TestPlatform::TexturePixels(TextureId) const { return {}; }
TextureId TestPlatform::CreateTexture(int, int) { return 0; }
void TestPlatform::UpdateTexture(TextureId, std::span<const std::uint8_t>) {}
void TestPlatform::DestroyTexture(TextureId) {}
bool TestPlatform::TextureExists(TextureId) const { return false; }
Vec2 TestPlatform::TextureSize(TextureId) const { return {}; }
std::optional<std::string> TestPlatform::GetSetting(const std::string&) const { return {}; }
void TestPlatform::SetSetting(const std::string&, const std::string&) {}
void TestPlatform::RenderQuad(const QuadDraw&) {}
void TestPlatform::RenderText(const TextDraw&) {}
void TestPlatform::OnLabel(Rect, std::string_view, const TextStyle&) {}
float TestPlatform::MeasureRun(std::string_view, float, bool) { return 0; }
float TestPlatform::LineHeight(float, bool) { return 0; }
void TestPlatform::Pass(App&, GuiEvent) {}
}
