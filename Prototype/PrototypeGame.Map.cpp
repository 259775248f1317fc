// The match screen's split and the map view: terrain picture, loot, route, units, hits, hover.
#include <algorithm>
#include <cmath>

#include "Prototype/Layouts.h"
#include "Prototype/PrototypeGame.h"
#include "sim/Runtime/Pathing.h"

namespace Tinderbrisk::Prototype {

using namespace Sim;

namespace {

// Changes ASCII letters only; the bytes of other UTF-8 characters stay as they are.
std::string Lower(std::string s) {
    for (char& ch : s)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return s;
}

std::string RemoveBoldTags(std::string s) {
    for (const char* tag : {"<b>", "</b>"}) {
        const std::string t = tag;
        // The search resumes at the erased spot, not after it, so a tag that directly follows
        // another is removed too.
        for (std::size_t at = s.find(t); at != std::string::npos; at = s.find(t, at)) s.erase(at, t.size());
    }
    return s;
}

} // namespace

std::string PrototypeGame::TileName(ItemLine line, int32_t tier) {
    Tile t; // built by hand: the checked constructor refuses tiers that the name table simply lacks
    t.Line = line;
    t.Tier = tier;
    return ItemTable::Name(t);
}

void PrototypeGame::DrawGame() {
    if (!_match.World || _match.Me == nullptr) return; // no match, or an online one before its first state
    const MatchLayout m = LayOutMatch(Layout(), ScreenButtonCount(), static_cast<int>(MatchView::LogLines));
    DrawMap(m);
    DrawPanel(m.Panel);
    DrawNetBadge(m.Map);
}

void PrototypeGame::DrawNetBadge(Rect map) {
    if (!_online || !_gui.IsRepaint()) return;
    const bool down = _online.Down();
    if (!down && _platform.UnscaledTime() >= _online.BackUntil()) return;
    const Rect box{map.X + map.Width / 2 - 95, map.Y + 8, 190, 30};
    Fill(box, down ? Color{0.55f, 0.35f, 0.05f, 0.92f} : Color{0.1f, 0.45f, 0.2f, 0.92f});
    TextStyle label = _small;
    label.Alignment = TextAnchor::MiddleCenter;
    label.WordWrap = false;
    label.Bold = true;
    _gui.Label(box, down ? "Reconnecting\u2026" : "Back online", label);
}

bool PrototypeGame::ReducedMotion() const {
    return _motion == Motion::Reduced || (_motion == Motion::AsTheSystemAsks && _platform.PrefersReducedMotion());
}

Vec2 PrototypeGame::DrawPos(const Unit& u) const {
    const Vec2 pos{static_cast<float>(u.Pos.X), static_cast<float>(u.Pos.Y)};
    auto it = _match.PrevPos.find(u.Id);
    // With less motion a unit stands where it is at once, without sliding there.
    if (it == _match.PrevPos.end() || ReducedMotion()) return pos;
    const float duration = MeAlive() ? MoveAnimSeconds : 0.12f;
    const float t = std::clamp(_match.AnimT / duration, 0.0f, 1.0f);
    const float e = t * t * (3 - 2 * t);
    return it->second + (pos - it->second) * e;
}

Vec2 PrototypeGame::ViewOrigin() const {
    if (_match.Me == nullptr) return {0, 0};
    // The view is centred on the hero (a dead player's on the living hero followed), zoomed or not.
    const float half = ViewSpan() / 2 - 0.5f;
    return DrawPos(*Followed()) - Vec2{half, half};
}

// The view's cells on the map's square: cell positions (in the map's group) and whether a cell is on it.
struct PrototypeGame::ViewGrid {
    Vec2 O;
    float Cs;
    float Span;
    Rect At(Vec2 p, float inset) const {
        return Rect{Cs * (p.X - O.X) + inset, Cs * (p.Y - O.Y) + inset, Cs - 2 * inset, Cs - 2 * inset};
    }
    Rect CellRect(Cell c, float inset) const { return At({static_cast<float>(c.X), static_cast<float>(c.Y)}, inset); }
    bool InView(Cell c) const {
        const float x = static_cast<float>(c.X), y = static_cast<float>(c.Y);
        return O.X - 1 <= x && O.Y - 1 <= y && x < O.X + Span + 1 && y < O.Y + Span + 1;
    }
};

void PrototypeGame::DrawMap(const MatchLayout& m) {
    const Rect r = m.Map;
    if (_match.Overview) {
        DrawOverview(m);
        return;
    }
    const World& w = *_match.World;
    const Vec2 o = ViewOrigin();
    const float span = ViewSpan();
    const float cs = r.Width / span;
    const bool repaint = _gui.IsRepaint();

    Fill(r, StormColor);

    const float W = static_cast<float>(w.Map.Width), H = static_cast<float>(w.Map.Height);
    const Vec2 lo{std::max(o.X, 0.0f), std::max(o.Y, 0.0f)};
    const Vec2 hi{std::min(o.X + span, W), std::min(o.Y + span, H)};
    if (hi.X > lo.X && hi.Y > lo.Y && repaint) {
        _gui.DrawTexture({r.X + (lo.X - o.X) * cs, r.Y + (lo.Y - o.Y) * cs, (hi.X - lo.X) * cs, (hi.Y - lo.Y) * cs},
                         _match.MapTexture(), Rect{lo.X / W, 1 - hi.Y / H, (hi.X - lo.X) / W, (hi.Y - lo.Y) / H});
    }

    _gui.BeginGroup(r);
    const ViewGrid g{o, cs, span};
    auto at = [&g](Vec2 p, float inset) { return g.At(p, inset); };

    if (repaint) {
        DrawMapMarks(g);
        DrawMapUnits(g);
        DrawHits(at, cs);
        DrawZoneArrow({0, 0, r.Width, r.Height}, o, cs);
    }
    if (!m.Panel.PanelHoldsOverview) DrawOverviewButton(m.OverviewOnMap, m.Panel.OverviewSize);
    if (m.HasZoom) DrawZoomButtons(m, r);

    // Pointer: a press on the map sets the waypoint; desktops also get a hover frame and a tooltip.
    GuiEvent& e = _gui.Event();
    const Vec2 p = _gui.PointerLocal();
    const bool inside = 0 <= p.X && p.X < r.Width && 0 <= p.Y && p.Y < r.Height;
    const Cell cell{static_cast<int32_t>(std::floor(o.X + p.X / cs)), static_cast<int32_t>(std::floor(o.Y + p.Y / cs))};
    if (_mode == Mode::Playing && MeAlive() && e.Type == EventType::MouseDown && e.Button == 0 && inside) {
        _match.Pending.SetWaypoint = true;
        _match.Pending.Waypoint = Pathing::NearestPassable(w.Map, cell);
        if (e.Shift) SetStance(Stance::Push);
        PlanChanged();
        e.Use();
    }
    const bool hover = Desktop() && inside && w.Map.InBounds(cell);
    if (hover) {
        Outline(
            {cs * (static_cast<float>(cell.X) - o.X) + 1, cs * (static_cast<float>(cell.Y) - o.Y) + 1, cs - 2, cs - 2},
            {1, 1, 1, 0.35f}, 2);
    }
    _gui.EndGroup();

    if (hover && repaint) {
        // The hero the view follows, with its hit points above it, stays clear of the tooltip.
        const Rect hero = g.At(DrawPos(*Followed()), 0);
        DrawCellTooltip(r, p, cell, {r.X + hero.X, r.Y + hero.Y - 24, hero.Width, hero.Height + 24});
    }
}

// Chests and loot on the ground, and the route to the waypoint.
void PrototypeGame::DrawMapMarks(const ViewGrid& g) {
    const World& w = *_match.World;
    for (const Cell& c : w.Chests) {
        if (!g.InView(c) || !SeesCell(c)) continue;
        const Rect box = g.CellRect(c, g.Cs * 0.14f);
        Fill(box, {0.55f, 0.32f, 0.1f, 1});
        Outline(box, {1, 0.75f, 0.2f, 1}, 2);
    }
    for (const auto& [c, pile] : w.Ground) {
        if (pile.empty() || !g.InView(c) || !SeesCell(c)) continue;
        const Rect box = g.CellRect(c, g.Cs * 0.12f);
        Fill(box, {0, 0, 0, 0.45f});
        const ItemLine line = pile.front().Tile.Line;
        Icon(box, line, ItemColour(line));
    }

    const std::optional<Cell> waypoint = _match.Pending.SetWaypoint ? _match.Pending.Waypoint : _match.Me->Waypoint;
    if (MeAlive() && waypoint) {
        for (const Cell& step : Pathing::Route(w, *_match.Me, *waypoint))
            if (g.InView(step)) Fill(g.CellRect(step, g.Cs * 0.4f), {1, 1, 1, 0.55f});
        if (g.InView(*waypoint)) {
            Outline({g.Cs * (static_cast<float>(waypoint->X) - g.O.X) + 2,
                     g.Cs * (static_cast<float>(waypoint->Y) - g.O.Y) + 2, g.Cs - 4, g.Cs - 4},
                    {1, 1, 1, 1}, 3);
        }
    }
}

// The units in view: body, initial, hit points and the weapons they hold.
void PrototypeGame::DrawMapUnits(const ViewGrid& g) {
    const World& w = *_match.World;
    for (const auto& unit : w.Units) {
        const Unit& u = *unit;
        if (!SeesUnit(u) || !g.InView(u.Pos)) continue;
        const bool mine = &u == _match.Me;
        const Palette::Body kind = Palette::BodyOf(mine, u.Kind);
        const Color body = Palette::BodyFill(kind, _colours);
        const Rect b = g.At(DrawPos(u), g.Cs * 0.06f);
        const std::string letter = u.Name.empty() ? "" : u.Name.substr(0, 1);
        if (_colours == Palette::Scheme::Standard) {
            Fill(b, body);
            if (mine) Outline(b, {1, 1, 1, 1}, 2);
            _gui.Label(b, u.IsHero() ? letter : Lower(letter), _center);
        } else {
            DrawBodyShaped(b, kind, body, u.IsHero() ? letter : Lower(letter));
        }

        const Stats stats = u.Stats();
        const float f =
            stats.MaxHp > 0 ? std::clamp(static_cast<float>(u.Hp) / static_cast<float>(stats.MaxHp), 0.0f, 1.0f) : 0.0f;
        Fill({b.X, b.Y - 6, b.Width, 5}, {0, 0, 0, 1});
        Fill({b.X, b.Y - 6, b.Width * f, 5}, {1 - f, f, 0, 1});
        // While a hit's number rises from the unit's cell, it tells the change; the hit points wait.
        if (!HitNumberOn(u.Pos)) ShadowLabel({b.X - 10, b.Y - 24, b.Width + 20, 18}, std::to_string(u.Hp), _unitHp);

        const float k = b.Width * 0.5f;
        float x = b.X + b.Width - 0.6f * k;
        const float y = b.Y + b.Width - 0.6f * k;
        for (const ItemLine line : {ItemLine::Bow, ItemLine::Blade}) {
            if (u.Board.BestEquippedTier(line) == 0) continue;
            Fill({x, y, k, k}, {0.08f, 0.08f, 0.1f, 0.9f});
            Icon({x + 1, y + 1, k - 2, k - 2}, line, ItemColour(line));
            x -= 0.9f * k;
        }
    }
}

// The colour-blind scheme tells the bodies apart by their shape as well: the player's hero in a white
// frame, another hero in a black one with a white line inside, a wolf smaller than its cell, a
// bandit in a thin black frame, a brute in a thick one.
void PrototypeGame::DrawBodyShaped(Rect b, Palette::Body kind, Color fill, const std::string& letter) {
    const Color black{0.05f, 0.05f, 0.07f, 1}, white{1, 1, 1, 1};
    const Rect r = kind == Palette::Body::Wolf
                       ? Rect{b.X + b.Width * 0.15f, b.Y + b.Height * 0.15f, b.Width * 0.7f, b.Height * 0.7f}
                       : b;
    Fill(r, fill);
    const float t = std::max(1.0f, b.Width * 0.08f);
    switch (kind) {
        case Palette::Body::Mine: Outline(r, white, 2 * t); break;
        case Palette::Body::Hero:
            Outline(r, black, 2 * t);
            Outline({r.X + 2 * t, r.Y + 2 * t, r.Width - 4 * t, r.Height - 4 * t}, white, t);
            break;
        case Palette::Body::Bandit: Outline(r, black, t); break;
        case Palette::Body::Brute: Outline(r, black, 3 * t); break;
        case Palette::Body::Wolf: break;
    }
    TextStyle ink = _center;
    ink.TextColor = InkOn(fill);
    _gui.Label(r, letter, ink);
}

Color PrototypeGame::InkOn(Color fill) {
    const float luminance = 0.299f * fill.R + 0.587f * fill.G + 0.114f * fill.B;
    return luminance < 0.4f ? Color{0.95f, 0.95f, 0.97f, 1} : Color{0.1f, 0.1f, 0.12f, 1};
}

// What the hovered cell holds, beside the pointer and inside the map.
void PrototypeGame::DrawCellTooltip(Rect r, Vec2 p, Cell cell, Rect hero) {
    const std::string text = DescribeCell(cell);
    const Vec2 size = _gui.CalcSize(RemoveBoldTags(text), _small);
    const float bw = std::max(160.0f, size.X + 16), bh = size.Y + 10;
    const Vec2 q{r.X + p.X, r.Y + p.Y};
    // Beside the pointer: below right, else below left, above right or above left, the first that
    // stays on the map and off the hero; on the map at least where none does.
    const Vec2 places[] = {
        {q.X + 18, q.Y + 18}, {q.X - bw - 10, q.Y + 18}, {q.X + 18, q.Y - bh - 10}, {q.X - bw - 10, q.Y - bh - 10}};
    auto onMap = [&](Vec2 at) { return at.X + bw <= r.XMax() && at.Y + bh <= r.YMax() && at.X >= r.X && at.Y >= r.Y; };
    auto clear = [&](Vec2 at) {
        const Rect i = Rect::Intersect({at.X, at.Y, bw, bh}, hero);
        return i.Width <= 0 || i.Height <= 0;
    };
    const Vec2* pick = nullptr;
    for (const Vec2& at : places)
        if (pick == nullptr && onMap(at) && clear(at)) pick = &at;
    for (const Vec2& at : places)
        if (pick == nullptr && onMap(at)) pick = &at;
    const float x = pick != nullptr ? pick->X : std::clamp(q.X + 18, r.X, std::max(r.X, r.XMax() - bw));
    const float y = pick != nullptr ? pick->Y : std::clamp(q.Y + 18, r.Y, std::max(r.Y, r.YMax() - bh));
    Fill({x, y, bw, bh}, {0, 0, 0, 0.85f});
    _gui.Label({x + 8, y + 4, bw - 12, bh - 6}, text, _small);
}

void PrototypeGame::DrawHits(const CellRectFn& at, float cs) {
    const float t = _match.HitT;
    if (t > HitFxSeconds) return;
    for (std::size_t i = 0; i < _match.Hits.size(); ++i) {
        const HitFx& h = _match.Hits[i];
        const Rect T = at(h.To, 0);
        // Hits of one tick on one cell stack upward in the order they came, instead of on top of each other.
        float stack = 0;
        for (std::size_t j = 0; j < i; ++j)
            if (_match.Hits[j].To == h.To) stack += 26;
        if (t < 0.45f && h.Ranged) {
            const float progress = std::clamp(4 * t, 0.0f, 1.0f);
            // Counted in whole steps so that float sums never add or drop a square.
            for (int i = 0; 0.12f * static_cast<float>(i) <= progress; ++i) {
                const float k = 0.12f * static_cast<float>(i);
                Fill(at(h.From + (h.To - h.From) * k, cs * 0.38f), {1, 0.95f, 0.5f, 1 - t / 0.45f});
            }
        } else if (t < 0.3f && !h.Ranged && !h.Storm) {
            Outline(T, {1, 0.6f, 0.2f, 1 - t / 0.3f}, 4);
        }
        const float a = 1 - t / HitFxSeconds;
        const float rise = ReducedMotion() ? 0.0f : t * cs * 0.9f * 1.3f;
        // On a touch screen's small cells above the unit and its hit point bar, never on it: the
        // unit stays in sight under its hits.
        const float from = Desktop() ? T.Y + 0.1f * cs : T.Y - 32;
        const Rect L{T.X - 0.5f * cs, from - rise - stack, 2 * cs, 26};
        const std::string text = "-" + std::to_string(h.Amount);
        TextStyle shadow = _hitNumber;
        shadow.TextColor = {0, 0, 0, a};
        _gui.Label({L.X + 1, L.Y + 1, L.Width, L.Height}, text, shadow);
        _hitNumber.TextColor = h.Storm ? Color{0.85f, 0.4f, 1, a} : Color{1, 0.25f, 0.25f, a};
        _gui.Label(L, text, _hitNumber);
    }
}

void PrototypeGame::SetZoom(float zoom) { _zoom = std::clamp(zoom, 1.0f, MostZoom); }

// "+" and "-" at the map's right edge (in the map's group: r is the map's square).
void PrototypeGame::DrawZoomButtons(const MatchLayout& m, Rect r) {
    const Color bg{0.13f, 0.13f, 0.17f, 0.9f};
    auto local = [&r](Rect b) { return Rect{b.X - r.X, b.Y - r.Y, b.Width, b.Height}; };
    if (Btn(local(m.ZoomIn), "+", bg, _zoom < MostZoom, 22)) SetZoom(_zoom + ZoomStep);
    if (Btn(local(m.ZoomOut), "-", bg, _zoom > 1, 22)) SetZoom(_zoom - ZoomStep);
}

void PrototypeGame::DrawOverviewButton(Rect b, float fontSize) {
    const std::string label = _match.Overview ? Key("Close", "O") : Key("Map", "O");
    // After the end the match on screen takes no input, but the whole map is still there to see
    // where the button stands clear of the end panel (on the map's top row; upright, in the panel,
    // only to close the whole map the end panel's own button opened).
    const bool enabled = _gui.Enabled();
    if (_mode == Mode::Over) _gui.SetEnabled(!Modal() && (!Layout().Upright || (_mapAfterEnd && _match.Overview)));
    if (Btn(b, label, {0.13f, 0.13f, 0.17f, 0.9f}, true, fontSize)) {
        _match.Overview = !_match.Overview;
        _mapAfterEnd = _mode == Mode::Over && _match.Overview;
    }
    _gui.SetEnabled(enabled);
}

// What the overview's rings and marks are, in a box at the map's left, away from the hero.
void PrototypeGame::DrawOverviewLegend(Rect r, bool nextKnown, bool heroAbove) {
    TextStyle text = Sized(_small, 14);
    text.WordWrap = false;
    // Each row's mark in the colour of what it names (plain characters every font has).
    std::vector<std::pair<std::string, std::string>> rows{
        {"<color=#ff6699><b>----</b></color>", "the storm's edge now"}};
    if (nextKnown) rows.push_back({"<color=#ffffffc0><b>- - </b></color>", "where it closes to next"});
    rows.push_back({MeAlive() ? "<color=#4de6ff><b>[ ]</b></color>" : "<color=#80808c><b>[ ]</b></color>", "you"});
    float w = 0;
    for (const auto& [mark, t] : rows) w = std::max(w, _gui.CalcSize(t, text).X);
    const float line = 20, bw = std::min(r.Width - 16, w + 52), bh = line * static_cast<float>(rows.size()) + 8;
    // At the top left, under the help and pause buttons where they stand on the map; at the foot
    // where the hero is in the upper half, unless a first-match hint takes the foot.
    const bool foot = heroAbove && !(_hint && _mode == Mode::Playing && !_helpOpen);
    const Rect box{r.X + 8, foot ? r.YMax() - 8 - bh : r.Y + (Layout().Upright ? 8.0f : 60.0f), bw, bh};
    Fill(box, {0, 0, 0, 0.75f});
    float y = box.Y + 4;
    for (const auto& [mark, t] : rows) {
        _gui.Label({box.X + 8, y, 36, line}, mark, text);
        FitLabel({box.X + 44, y, box.Width - 48, line}, t, text, 14);
        y += line;
    }
}

namespace {

// A ring of small squares (quads are all the platform draws), dashed when asked.
template <typename FillFn>
void Ring(FillFn fill, Vec2 centre, float radius, float thickness, Color c, bool dashed) {
    // A circle that has shrunk to nothing draws no mark, where the minimum of 12 squares would
    // leave a blot.
    if (radius <= 0) return;
    // Enough squares that neighbours touch, but never an unbounded number on a huge circle.
    const int n = std::clamp(static_cast<int>(2 * 3.14159265f * radius / (thickness * 0.9f)), 12, 720);
    // Squares sit 0.9 of their thickness apart: radius 100 with thickness 4 gives 628 / 3.6, so
    // 174 squares. Radius 5 would give 8 and is raised to 12.
    for (int i = 0; i < n; ++i) {
        // Three squares on, three off: 0 to 2 are drawn, 3 to 5 are skipped.
        if (dashed && (i / 3) % 2 == 1) continue;
        const float a = 2 * 3.14159265f * static_cast<float>(i) / static_cast<float>(n);
        fill(Rect{centre.X + radius * std::cos(a) - thickness / 2, centre.Y + radius * std::sin(a) - thickness / 2,
                  thickness, thickness},
             c);
    }
}

} // namespace

void PrototypeGame::DrawOverview(const MatchLayout& layout) {
    const Rect r = layout.Map;
    const World& w = *_match.World;
    const bool repaint = _gui.IsRepaint();
    const float W = static_cast<float>(w.Map.Width), H = static_cast<float>(w.Map.Height);
    const float cs = std::min(r.Width / W, r.Height / H);
    const Rect m{r.X + (r.Width - W * cs) / 2, r.Y + (r.Height - H * cs) / 2, W * cs, H * cs};

    Fill(r, {0.05f, 0.05f, 0.07f, 1});
    _gui.BeginGroup(m);
    auto fill = [this](Rect q, Color c) { Fill(q, c); };
    auto centreOf = [cs](Vec2 cell) { return Vec2{(cell.X + 0.5f) * cs, (cell.Y + 0.5f) * cs}; };
    // Marks stay visible on a big map, where a cell is a pixel or two.
    const float mark = std::max(cs, 8.0f);
    std::optional<float> next;
    if (repaint) {
        _gui.DrawTexture({0, 0, m.Width, m.Height}, _match.MapTexture(), Rect{0, 0, 1, 1});
        const Vec2 zc = centreOf(_match.ZoneCentre());
        next = _match.NextZoneRadius(!_online);
        if (next) Ring(fill, zc, *next * cs, 3, {1, 1, 1, 0.75f}, true);
        Ring(fill, zc, _match.ZoneRadius() * cs, 4, {1, 0.4f, 0.6f, 1}, false);

        const std::optional<Cell> waypoint = _match.Pending.SetWaypoint ? _match.Pending.Waypoint : _match.Me->Waypoint;
        if (MeAlive() && waypoint) {
            const Vec2 c = centreOf({static_cast<float>(waypoint->X), static_cast<float>(waypoint->Y)});
            Outline({c.X - mark / 2 - 2, c.Y - mark / 2 - 2, mark + 4, mark + 4}, {1, 1, 1, 1}, 2);
        }
        // The replay's whole map shows every hero still standing, not only the one followed.
        if (_mode == Mode::Replay) {
            for (const Unit& u : w.Heroes()) {
                if (!u.Alive || &u == _match.Me) continue;
                const Vec2 o = centreOf(DrawPos(u));
                Fill({o.X - mark / 2, o.Y - mark / 2, mark, mark}, {1, 0.3f, 0.45f, 1});
            }
        }
        const Vec2 c = centreOf(DrawPos(*_match.Me));
        const Rect hero{c.X - mark / 2, c.Y - mark / 2, mark, mark};
        Fill(hero, MeAlive() ? Color{0.3f, 0.9f, 1, 1} : Color{0.5f, 0.5f, 0.55f, 1});
        Outline(hero, {1, 1, 1, 1}, 2);
    }
    _gui.EndGroup();
    if (repaint) {
        const Vec2 hero = centreOf(DrawPos(*_match.Me));
        DrawOverviewLegend(r, next.has_value(), m.Y + hero.Y < r.Y + r.Height / 2);
    }

    if (!layout.Panel.PanelHoldsOverview) DrawOverviewButton(layout.Overview, layout.Panel.OverviewSize);

    // A press on the overview sets the waypoint there, as on the view.
    GuiEvent& e = _gui.Event();
    _gui.BeginGroup(m);
    const Vec2 p = _gui.PointerLocal();
    _gui.EndGroup();
    const bool inside = 0 <= p.X && p.X < m.Width && 0 <= p.Y && p.Y < m.Height;
    if (_mode == Mode::Playing && MeAlive() && e.Type == EventType::MouseDown && e.Button == 0 && inside) {
        const Cell cell{static_cast<int32_t>(std::floor(p.X / cs)), static_cast<int32_t>(std::floor(p.Y / cs))};
        _match.Pending.SetWaypoint = true;
        _match.Pending.Waypoint = Pathing::NearestPassable(w.Map, cell);
        if (e.Shift) SetStance(Stance::Push);
        PlanChanged();
        e.Use();
    }
}

void PrototypeGame::DrawZoneArrow(Rect r, Vec2 origin, float cs) {
    if (!MeAlive()) return;
    const Vec2 hero = DrawPos(*_match.Me);
    const Vec2 to = _match.ZoneCentre() - hero;
    const float d = std::sqrt(to.X * to.X + to.Y * to.Y);
    const float radius = _match.ZoneRadius();
    // Too close to the centre there is no direction to point in, and the division below needs a
    // distance. Otherwise the arrow stays away while the hero is more than 3 cells inside the
    // edge: with radius 20 it is hidden at distance 16, shown at 18 and changes colour past 20.
    if (d < 0.5f || (d <= radius && radius - d > 3)) return;
    const Vec2 u{to.X / d, to.Y / d};
    // From the hero's cell along u to a margin inside the view's edge.
    const Vec2 from{r.X + (hero.X - origin.X + 0.5f) * cs, r.Y + (hero.Y - origin.Y + 0.5f) * cs};
    const float margin = 28;
    // The shortest way along u to a margin line. From the middle of a view 400 wide and high with
    // u = (0.8, 0.6), the right line is 172 / 0.8 = 215 away and the lower one 172 / 0.6 = 287, so
    // t = 215. A part of u near zero is skipped as it would divide by almost nothing; u has length
    // 1, so at least one line always counts.
    float t = 1e9f;
    if (std::fabs(u.X) > 1e-4f) t = std::min(t, ((u.X > 0 ? r.X + r.Width - margin : r.X + margin) - from.X) / u.X);
    if (std::fabs(u.Y) > 1e-4f) t = std::min(t, ((u.Y > 0 ? r.Y + r.Height - margin : r.Y + margin) - from.Y) / u.Y);
    // A hero already past the margin would give a negative t and pull the arrow back behind it;
    // the tip stays on the hero instead.
    t = std::max(t, 0.0f);
    const Vec2 tip{from.X + u.X * t, from.Y + u.Y * t};
    const bool outside = d > radius;
    const Color ink = outside ? Color{1, 0.45f, 0.65f, 1} : Color{1, 0.85f, 0.35f, 1};

    Fill({tip.X - 22, tip.Y - 22, 44, 44}, {0, 0, 0, 0.65f});
    // At a right angle to u, so that the dots can be placed along and across the arrow in any
    // direction.
    const Vec2 n{-u.Y, u.X};
    auto dot = [&](float along, float across) {
        Fill({tip.X + u.X * along + n.X * across - 2.5f, tip.Y + u.Y * along + n.Y * across - 2.5f, 5, 5}, ink);
    };
    // The shaft runs from 14 ahead of the tip to 14 behind it. The two arms start at its front and
    // go 14 back and 14 out, which stays within the dark square of 44.
    for (int i = 0; i <= 8; ++i) dot(14 - 3.5f * static_cast<float>(i), 0);
    for (int i = 1; i <= 4; ++i) {
        dot(14 - 3.5f * static_cast<float>(i), 3.5f * static_cast<float>(i));
        dot(14 - 3.5f * static_cast<float>(i), -3.5f * static_cast<float>(i));
    }

    // The distance beside the arrow, on the side toward the view's middle, kept inside the view.
    const std::string text = "Centre " + std::to_string(static_cast<int>(std::lround(d))) + " cells";
    const float bw = 150, bh = 24;
    Vec2 c{tip.X - u.X * 48, tip.Y - u.Y * 40};
    // The bounds must not cross, so the view has to be at least 154 wide and 28 high for these two
    // lines.
    c.X = std::clamp(c.X, r.X + bw / 2 + 2, r.X + r.Width - bw / 2 - 2);
    c.Y = std::clamp(c.Y, r.Y + bh / 2 + 2, r.Y + r.Height - bh / 2 - 2);
    const Rect box{c.X - bw / 2, c.Y - bh / 2, bw, bh};
    Fill(box, {0, 0, 0, 0.65f});
    TextStyle label = _small;
    label.Alignment = TextAnchor::MiddleCenter;
    label.WordWrap = false;
    label.Bold = true;
    label.TextColor = ink;
    _gui.Label(box, text, label);
}

bool PrototypeGame::HitNumberOn(Cell c) const {
    // The same limit as in DrawHits, so the hit points come back just when the number is gone.
    if (_match.HitT > HitFxSeconds) return false;
    const Vec2 at{static_cast<float>(c.X), static_cast<float>(c.Y)};
    // An exact comparison, which works as long as a hit's target holds whole cell coordinates.
    return std::any_of(_match.Hits.begin(), _match.Hits.end(), [&](const HitFx& h) { return h.To == at; });
}

bool PrototypeGame::SeesCell(Cell c) const {
    // Without a visibility list nothing is hidden.
    if (!_match.Visible) return true;
    // Row by row: on a map 100 wide, cell (5, 2) is entry 205. The cell must lie on the map,
    // because an X past the width would read the next row; DescribeCell checks that before it
    // asks.
    const std::size_t i = static_cast<std::size_t>(c.Y) * static_cast<std::size_t>(_match.World->Map.Width) +
                          static_cast<std::size_t>(c.X);
    return i < _match.Visible->size() && (*_match.Visible)[i];
}

bool PrototypeGame::SeesUnit(const Unit& u) const {
    if (!u.Alive) return false;
    // The own hero is always seen, and online each living unit in the world is shown without a
    // sight test.
    if (&u == _match.Me || !_match.Visible || _online) return true;
    return _match.Me != nullptr && _match.World->CanSeeUnit(*_match.Me, u);
}

std::string PrototypeGame::DescribeCell(Cell c) const {
    const World& w = *_match.World;
    const std::string storm = "<color=#ff6688>The storm</color>";
    if (!w.Map.InBounds(c)) return storm;
    const std::size_t i =
        static_cast<std::size_t>(c.X) + static_cast<std::size_t>(w.Map.Width) * static_cast<std::size_t>(c.Y);
    // Nothing about the terrain is told before the cell is explored; only the storm shows through.
    // The size test also covers a list that is still empty.
    if (i >= _match.Explored.size() || !_match.Explored[i]) return w.InZone(c) ? "Unexplored" : storm;

    std::string text = ToString(w.Map[c]);
    auto line = [&text](const std::string& s) { text += "\n" + s; };
    // Units, chests and loot are told only for a cell in sight; an explored cell out of sight
    // keeps just its terrain.
    if (SeesCell(c)) {
        for (const auto& unit : w.Units) {
            const Unit& u = *unit;
            if (u.Pos != c || !SeesUnit(u)) continue;
            const std::string name = &u == _match.Me ? "You" : u.IsHero() ? u.Name + " (hero)" : u.Name;
            line("<b>" + name + "</b>  HP " + std::to_string(u.Hp) + "/" + std::to_string(u.Stats().MaxHp));
            line(WeaponText(u));
        }
        if (w.Chests.contains(c)) line("Chest - stand next to it to open");
        if (const auto* pile = w.Ground.Find(c)) {
            for (const GroundTile& g : *pile) line(ItemTable::Name(g.Tile) + " - " + EffectText(g.Tile));
        }
    } else {
        line("<color=#ffffff88>out of sight</color>");
    }
    if (!w.InZone(c)) line("<color=#ff6688>in the storm</color>");
    return text;
}

std::string PrototypeGame::WeaponText(const Unit& u) {
    // A tier of 0 means that no such tile is equipped. Other tiers index the item tables directly,
    // so entry k belongs to tier k.
    const int32_t b = u.Board.BestEquippedTier(ItemLine::Blade);
    const int32_t bow = u.Board.BestEquippedTier(ItemLine::Bow);
    std::string text;
    if (b > 0)
        text = TileName(ItemLine::Blade, b) + " (melee " +
               std::to_string(ItemTable::BladeDamage[static_cast<std::size_t>(b)]) + ")";
    if (bow > 0) {
        if (!text.empty()) text += ", ";
        const auto k = static_cast<std::size_t>(bow);
        text += TileName(ItemLine::Bow, bow) + " (shoots " + std::to_string(ItemTable::BowDamage[k]) + ", range " +
                std::to_string(ItemTable::BowRange[k]) + ")";
    }
    return text.empty() ? "unarmed (melee 1)" : text;
}

std::string PrototypeGame::EffectText(const Tile& t) {
    // The tier is held within the tables, so one above MaxTier shows the values of MaxTier instead
    // of reading past the end.
    const auto k = static_cast<std::size_t>(std::clamp(t.Tier, 0, ItemTable::MaxTier));
    auto n = [](int32_t v) { return std::to_string(v); };
    switch (t.Line) {
        case ItemLine::Blade: return "Melee " + n(ItemTable::BladeDamage[k]);
        case ItemLine::Bow: return "Shoot " + n(ItemTable::BowDamage[k]) + " rng " + n(ItemTable::BowRange[k]);
        case ItemLine::Armor: return "-" + n(ItemTable::ArmorReduction[k]) + " dmg +" + n(ItemTable::ArmorHp[k]) + "hp";
        case ItemLine::Boots: return "Move " + n(ItemTable::BootSteps[k]) + " init " + n(ItemTable::BootInitiative[k]);
        case ItemLine::Light: return "Vision " + n(ItemTable::LightVision[k]);
        case ItemLine::Potion: return "Heal " + n(ItemTable::PotionHeal[k]) + " at low HP";
        default: return "Merges as any";
    }
}

} // namespace Tinderbrisk::Prototype
