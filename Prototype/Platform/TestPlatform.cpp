/*
 * Runs an app without a window and records what it draws. Input calls only append events to a
 * queue; RunFrame takes them out one by one, gives each a pass of its own, then runs Layout and
 * Repaint. During a Repaint pass the drawing hooks fill a building list, which replaces the
 * finished command list when the pass ends, and the finders search that finished list. Textures,
 * settings and stored files are kept in maps in memory.
 */
#include "Prototype/Platform/TestPlatform.h"

#include <cmath>

#include "Prototype/Platform/RichText.h"

namespace Tinderbrisk::Prototype {

TestPlatform::TestPlatform() = default;
TestPlatform::~TestPlatform() = default;

void TestPlatform::SetScreen(int width, int height) {
    _width = width;
    _height = height;
    // Replaces a safe area set earlier, so call SetSafeArea after SetScreen.
    _safe = {0, 0, static_cast<float>(width), static_cast<float>(height)};
}

// --- input ---

void TestPlatform::Press(Vec2 px, bool shift) {
    // The pointer itself does not move yet; it does when RunFrame takes this event from the queue.
    GuiEvent e;
    e.Type = EventType::MouseDown;
    e.Pointer = px;
    e.Shift = shift;
    _queue.push_back(e);
}

void TestPlatform::TouchDown(Vec2 px) {
    Press(px);
    // Marks the event that Press has just appended at the back of the queue.
    _queue.back().Touch = true;
}

void TestPlatform::MoveFingers(Vec2 first, Vec2 second) {
    if (!_twoFingers) return;
    auto distance = [](Vec2 a, Vec2 b) { return std::hypot(a.X - b.X, a.Y - b.Y); };
    const float before = distance(_fingers.first, _fingers.second), after = distance(first, second);
    // Ratios multiply until TakePinch resets them to 1: moving from 100 to 150 and then to 300
    // pixels apart gives 1.5 × 2 = 3. A distance of zero adds no factor, but the new positions are
    // still kept.
    if (before > 0 && after > 0) _pinch *= after / before;
    _fingers = {first, second};
}

void TestPlatform::TouchUp(Vec2 px) {
    Release(px);
    _queue.back().Touch = true;
}

void TestPlatform::Release(Vec2 px, bool shift) {
    GuiEvent e;
    e.Type = EventType::MouseUp;
    e.Pointer = px;
    e.Shift = shift;
    _queue.push_back(e);
}

void TestPlatform::KeyDown(KeyCode k, bool shift) {
    GuiEvent e;
    e.Type = EventType::KeyDown;
    e.Key = k;
    e.Shift = shift;
    _queue.push_back(e);
}

void TestPlatform::TypeText(std::string utf8) {
    GuiEvent e;
    e.Type = EventType::KeyDown;
    e.Text = std::move(utf8);
    _queue.push_back(e);
}

// --- running ---

void TestPlatform::Start(App& app) { app.Initialize(); }

// Runs one event through the app and notes its type before and after. The command list is replaced
// only once a Repaint has finished, so until then the previous records can still be read.
void TestPlatform::Pass(App& app, GuiEvent e) {
    bool repaint = e.Type == EventType::Repaint;
    if (repaint) {
        _building.clear();
        _recording = true;
    }
    _passTypes.push_back(e.Type);
    DispatchGui(app, e);
    _passResults.push_back(Event().Type);
    if (repaint) {
        _recording = false;
        _commands = std::move(_building);
        _building.clear();
    }
}

void TestPlatform::RunFrame(App& app) {
    ++_frames;
    _time += _delta;
    // Cleared per frame, so passes run by RunPass after a frame are appended to that frame's
    // lists.
    _passTypes.clear();
    _passResults.clear();
    app.FrameUpdate();
    // The queue is checked again after each pass, so input queued by the app during a pass still
    // runs in this frame.
    while (!_queue.empty()) {
        GuiEvent e = std::move(_queue.front());
        _queue.pop_front();
        // Presses and releases carry their own position and move the pointer; other events take
        // the pointer as it then stands, so a key queued after a click arrives at the click's
        // position. A queued press also overrides an earlier MoveTo.
        if (e.Type == EventType::MouseDown || e.Type == EventType::MouseUp) {
            _pointer = e.Pointer;
        } else {
            e.Pointer = _pointer;
        }
        Pass(app, std::move(e));
    }
    GuiEvent layout;
    layout.Type = EventType::Layout;
    layout.Pointer = _pointer;
    Pass(app, layout);
    GuiEvent repaint;
    repaint.Type = EventType::Repaint;
    repaint.Pointer = _pointer;
    Pass(app, repaint);
    // Captures are listed after the Repaint, so a request made during this frame counts as done at
    // its end, and one made between frames waits for the next frame.
    for (auto& path : _pendingCaptures) _captures.push_back(std::move(path));
    _pendingCaptures.clear();
}

void TestPlatform::RunPass(App& app, EventType type) {
    GuiEvent e;
    e.Type = type;
    e.Pointer = _pointer;
    Pass(app, e);
}

// --- records ---

std::vector<const DrawCommand*> TestPlatform::Labels() const {
    // The pointers lead into the command list and are valid until the next Repaint pass replaces
    // it.
    std::vector<const DrawCommand*> out;
    for (const auto& c : _commands)
        if (c.Kind == DrawKind::Label) out.push_back(&c);
    return out;
}

std::vector<const DrawCommand*> TestPlatform::Quads() const {
    std::vector<const DrawCommand*> out;
    for (const auto& c : _commands)
        if (c.Kind == DrawKind::Quad) out.push_back(&c);
    return out;
}

const DrawCommand* TestPlatform::FindLabel(std::string_view exactText) const {
    // Compares the text as it was given, tags included, and returns the first match in drawing
    // order.
    for (const auto& c : _commands)
        if (c.Kind == DrawKind::Label && c.Text == exactText) return &c;
    return nullptr;
}

const DrawCommand* TestPlatform::FindLabelContaining(std::string_view part) const {
    // An empty part matches the first label.
    for (const auto& c : _commands)
        if (c.Kind == DrawKind::Label && c.Text.find(part) != std::string::npos) return &c;
    return nullptr;
}

void TestPlatform::RenderQuad(const QuadDraw& q) {
    if (!_recording) return;
    DrawCommand c;
    c.Kind = DrawKind::Quad;
    c.Screen = q.Dest;
    c.Unclipped = q.Full;
    c.Clip = ClipRect();
    c.Color = q.Color;
    c.Texture = q.Texture;
    c.Uv = q.Uv;
    c.Tint = Tint();
    _building.push_back(std::move(c));
}

void TestPlatform::OnLabel(Rect screenRect, std::string_view text, const TextStyle& style) {
    if (!_recording) return;
    DrawCommand c;
    c.Kind = DrawKind::Label;
    c.Clip = ClipRect();
    c.Unclipped = screenRect;
    // The hook receives the rectangle before clipping, so the visible part is worked out here.
    c.Screen = Rect::Intersect(screenRect, c.Clip);
    c.Color = style.TextColor * Tint();
    c.Text = std::string(text);
    c.Style = style;
    c.Tint = Tint();
    _building.push_back(std::move(c));
}

void TestPlatform::RenderText(const TextDraw& t) {
    // A run belongs to the label recorded last, so OnLabel must come before its runs; a run that
    // follows a quad is dropped.
    if (!_recording || _building.empty() || _building.back().Kind != DrawKind::Label) return;
    _building.back().Runs.push_back({std::string(t.Text), t.PixelSize, t.Bold, t.Color, t.Full, t.Dest});
}

float TestPlatform::MeasureRun(std::string_view utf8, float pixelSize, bool bold) {
    if (_metrics.Run) return _metrics.Run(utf8, pixelSize, bold);
    // Counts code points, not bytes: four bold characters at size 20 measure 4 × 20 × 0.55 = 44
    // pixels.
    return static_cast<float>(Text::Utf8Length(utf8)) * pixelSize * (bold ? BoldAdvance : Advance);
}

float TestPlatform::LineHeight(float pixelSize, bool bold) {
    if (_metrics.Line) return _metrics.Line(pixelSize, bold);
    return pixelSize * LineFactor;
}

// --- textures ---

TextureId TestPlatform::CreateTexture(int width, int height) {
    // 0 stands for failure; real ids start at 1 and count up, so the id of a destroyed texture is
    // not handed out again.
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return 0;
    TextureId id = _nextTexture++;
    Texture t;
    t.Width = width;
    t.Height = height;
    t.Pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
    _textures[id] = std::move(t);
    return id;
}

void TestPlatform::UpdateTexture(TextureId tex, std::span<const std::uint8_t> rgba) {
    auto it = _textures.find(tex);
    // The data must cover the whole texture at four bytes a pixel, 16 bytes for 2 × 2; otherwise
    // the old pixels stay.
    if (it == _textures.end() || rgba.size() != it->second.Pixels.size()) return;
    it->second.Pixels.assign(rgba.begin(), rgba.end());
}

void TestPlatform::DestroyTexture(TextureId tex) { _textures.erase(tex); }

bool TestPlatform::TextureExists(TextureId tex) const { return _textures.contains(tex); }

Vec2 TestPlatform::TextureSize(TextureId tex) const {
    auto it = _textures.find(tex);
    if (it == _textures.end()) return {};
    return {static_cast<float>(it->second.Width), static_cast<float>(it->second.Height)};
}

std::vector<std::uint8_t> TestPlatform::TexturePixels(TextureId t) const {
    auto it = _textures.find(t);
    return it == _textures.end() ? std::vector<std::uint8_t>{} : it->second.Pixels;
}

// --- settings ---

std::optional<std::string> TestPlatform::GetSetting(const std::string& key) const {
    auto it = _settings.find(key);
    if (it == _settings.end()) return std::nullopt;
    return it->second;
}

void TestPlatform::SetSetting(const std::string& key, const std::string& value) { _settings[key] = value; }

bool TestPlatform::WriteStored(std::string_view area, std::string_view name, std::string_view bytes) {
    // A refused write leaves the old contents in place.
    if (_storageFull || !StoredName(area) || !StoredName(name)) return false;
    _stored[{std::string(area), std::string(name)}] = std::string(bytes);
    return true;
}

std::optional<std::string> TestPlatform::ReadStored(std::string_view area, std::string_view name,
                                                    std::size_t maxBytes) const {
    if (!StoredName(area) || !StoredName(name)) return std::nullopt;
    const auto it = _stored.find({std::string(area), std::string(name)});
    // A file larger than maxBytes reads as missing rather than cut short; one of exactly maxBytes
    // is returned.
    if (it == _stored.end() || it->second.size() > maxBytes) return std::nullopt;
    return it->second;
}

std::vector<std::string> TestPlatform::ListStored(std::string_view area) const {
    std::vector<std::string> names;
    // Names are checked again because a test can put entries in through StoredFiles. The map is
    // sorted, so the names come out in order.
    for (const auto& [key, bytes] : _stored)
        if (key.first == area && StoredName(key.second)) names.push_back(key.second);
    return names;
}

bool TestPlatform::RemoveStored(std::string_view area, std::string_view name) {
    // True only when there was such a file; this works while the storage is set as full.
    return _stored.erase({std::string(area), std::string(name)}) > 0;
}

} // namespace Tinderbrisk::Prototype
