// The setup screen, the starter-kit picker and the end panel.
#include <cmath>
#include <cstdio>

#include "Prototype/Layouts.h"
#include "Prototype/PrototypeGame.h"

namespace Tinderbrisk::Prototype {

using namespace Sim;

namespace {

// At most one decimal, without a trailing ".0": 6, 3.5.
std::string OneDecimal(float v) {
    // Rounding to whole tenths comes before the test for a whole number, so 5.96 becomes 60 and
    // reads "6" rather than "6.0"; 3.46 becomes 35 and reads "3.5".
    const long tenths = std::lround(v * 10.0f);
    if (tenths % 10 == 0) return std::to_string(tenths / 10);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(tenths) / 10.0);
    return buf;
}

} // namespace

const char* PrototypeGame::BotLevelTitle(BotLevel level) {
    switch (level) {
        case BotLevel::Easy: return "Easy";
        case BotLevel::Normal: return "Normal";
        case BotLevel::Hard: return "Hard";
    }
    // Reached only by a value outside the three levels; the empty title keeps callers that build a
    // string from it working.
    return "";
}

void PrototypeGame::DrawKitPicker(const KitPickerLayout& l) {
    _gui.Label(l.Title, "Starter kit", _center);
    // The position in this array also indexes the layout's cards, names, squares, icons and texts,
    // so a kit added here needs room in each of them.
    const StarterKit kits[] = {StarterKit::Warrior, StarterKit::Ranger, StarterKit::Scout};
    for (std::size_t i = 0; i < 3; ++i) {
        const StarterKit kit = kits[i];
        const Rect card = l.Cards[i];
        const bool selected = kit == _kit;
        Fill(card, selected ? Color{1, 0.82f, 0.3f, 1} : Color{0.25f, 0.25f, 0.3f, 1});
        _gui.Label(l.Names[i], ToString(kit), selected ? _tileName : _label);
        const std::vector<Tile> tiles = Kits::TilesFor(kit);
        // Tiles beyond the squares the layout has are not drawn, though the words below still name
        // them.
        for (std::size_t j = 0; j < tiles.size() && j < l.Squares[i].size(); ++j) {
            const Color fill = ItemColour(tiles[j].Line);
            Fill(l.Squares[i][j], fill);
            Icon(l.Icons[i][j], tiles[j].Line, InkOn(fill));
        }
        std::string words;
        // Joins runs of equal neighbours: two equal blades and then a bow give "2 ", the blade's
        // name, a comma and the bow's name. Equal tiles that are not adjacent are listed
        // separately.
        for (std::size_t j = 0; j < tiles.size(); ++j) {
            std::size_t same = 1;
            while (j + same < tiles.size() && tiles[j + same] == tiles[j]) ++same;
            if (!words.empty()) words += ", ";
            words += (same > 1 ? std::to_string(same) + " " : "") + ItemTable::Name(tiles[j]);
            // The loop's own ++j adds the last one, so the next round starts at the first tile
            // after the run.
            j += same - 1;
        }
        TextStyle say = Sized(_small, l.TextSize);
        say.Alignment = TextAnchor::UpperCenter;
        // Dark text for the selected card, whose fill is the bright yellow set above.
        if (selected) say.TextColor = {0.08f, 0.08f, 0.1f, 1};
        // The kit picker's cards name their tiles: a new player reads what each kit starts with.
        FitLabel(l.Texts[i], words, say, std::min(l.TextSize, 12.0f));
        // A press on the card already selected is ignored, so KitChanged and the save run only on
        // a real change. _kit is set first, so both see the new kit.
        if (_gui.TransparentButton(card) && kit != _kit) {
            _kit = kit;
            KitChanged();
            SaveSettings();
        }
    }
}

void PrototypeGame::DrawSetup() {
    const SetupLayout l = LayOutSetup(Layout());
    const TextStyle button = l.SmallTitle ? PortraitButton() : _button;
    _gui.Label(l.Title, "TINDERBRISK", l.SmallTitle ? PortraitTitle() : _title);
    _gui.Label(l.Subtitle, "Prototype", _center);
    DrawKitPicker(l.Kit);

    _gui.Label(l.BotsLabel, "Bots: " + std::to_string(_bots), _center);
    _gui.SetEnabled(_bots > 1); // disabled where they would change nothing
    // The limit is applied to the value as well as to the button, so _bots stays at 1 or more even
    // if a press gets through.
    if (_gui.Button(l.FewerBots, "-", _button)) _bots = std::max(_bots - 1, 1);
    _gui.SetEnabled(_bots < Sim::Net::MaxBots);
    if (_gui.Button(l.MoreBots, "+", _button)) _bots = std::min(_bots + 1, Sim::Net::MaxBots);
    _gui.SetEnabled(true);
    DrawSoundControls(l.Volume, l.Mute, button);
    // The setting flips at once: the help text further down already describes the new choice in
    // this pass, while this button's own label follows in the next.
    if (_gui.Button(l.Map, _knownMap ? "Map: Known" : "Map: Blackout", button)) _knownMap = !_knownMap;
    // PlanSeconds depends on the tick, so the figure in brackets is the plan time of tick 0 and
    // not a promise for the whole match.
    const std::string clock = std::string("Clock: ") + Sim::Net::PlanClock::Names[static_cast<std::size_t>(_clock)] +
                              " (" + OneDecimal(PlanSeconds(0)) + "s)";
    if (_gui.Button(l.Clock, clock, button))
        _clock = static_cast<ClockSpeed>((static_cast<int>(_clock) + 1) % Sim::Net::ClockSpeeds);
    if (_gui.Button(l.Ticks,
                    _fixedTick ? "Ticks: Fixed (always the full clock)" : "Ticks: Early end (resolve when you commit)",
                    button))
        _fixedTick = !_fixedTick;
    // What the two choices mean, for a player who has not met them.
    TextStyle help = Sized(_dim, l.HelpSize);
    help.TextColor = {1, 1, 1, 0.6f};
    FitLabel(
        l.MapHelp,
        _knownMap ? "Known: the whole map is drawn from the start" : "Blackout: you see only what your hero has seen",
        help, std::min(l.HelpSize, 11.0f));
    FitLabel(l.TicksHelp,
             _fixedTick ? "Fixed: every tick waits for the whole plan clock"
                        : "Early end: a tick resolves as soon as you are ready",
             help, std::min(l.HelpSize, 11.0f));

    _gui.SetBackgroundColor({0.4f, 0.9f, 0.5f, 1});
    const bool solo = _gui.Button(l.Solo, "PLAY SOLO", _button);
    _gui.SetBackgroundColor({0.45f, 0.75f, 1, 1});
    const bool online = _gui.Button(l.Online, "PLAY ONLINE", _button);
    // The tint applies to every button drawn after it, so it goes back to white before the plain
    // ones.
    _gui.SetBackgroundColor({1, 1, 1, 1});
    const bool replays = _gui.Button(l.Replays, "Replays", button);
    if (_gui.Button(l.BotLevel, std::string("Bots: ") + BotLevelTitle(_botLevel), button))
        _botLevel = static_cast<BotLevel>((static_cast<int32_t>(_botLevel) + 1) % BotLevelCount);
    // After a reload or a crash the seat of the last room is one press away.
    if (DrawRejoinButton(l.Rejoin)) return;

    TextStyle build = _dim;
    build.Alignment = TextAnchor::LowerRight;
    _gui.Label(l.Build, "build " + _platform.Version(), build);

    // The buttons above change their fields directly, and this is where those changes are stored.
    // A pass in which the rejoin button returns true ends before it.
    SaveSettings();
    // Acted on after the screen is drawn, so the rest of this pass still sees the setup state.
    if (solo) StartMatch();
    else if (online) OpenOnlineMenu();
    else if (replays) OpenReplays();
}

void PrototypeGame::DrawOver() {
    if (!_match.World) return;
    const EndLayout l = LayOutEnd(Layout());
    Fill(l.Box, {0, 0, 0, 0.88f});
    DrawMatchStats(l.Stats);

    int32_t heroes = _match.OnlineHeroes;
    // A solo world holds monsters among its units too, so only heroes are counted for the "of N"
    // in the headline. Online the count kept in the match is used instead.
    if (!_online) {
        heroes = 0;
        for (const auto& u : _match.World->Units) heroes += u->IsHero() ? 1 : 0;
    }
    const int32_t placement = _match.Me != nullptr ? _match.Me->Placement : 0;
    // Third among eight heroes reads "#3 of 8". Without a hero of the player's own the placement
    // is 0, so it cannot be taken for a victory.
    const std::string headline =
        placement == 1 ? "VICTORY" : "#" + std::to_string(placement) + " of " + std::to_string(heroes);
    _gui.Label(l.Headline, headline, _title);

    const std::string winner =
        _match.World->Winner != nullptr ? "Winner: " + _match.World->Winner->Name : "No survivors";
    const int32_t kills = _match.Me != nullptr ? _match.Me->Kills : 0;
    TextStyle summary = _center;
    summary.WordWrap = false;
    const std::string figures =
        "Your kills: " + std::to_string(kills) + "   Ticks: " + std::to_string(_match.World->Tick);
    // The same two texts either way: the narrow form gives the figures a line of their own, the
    // wide one joins them into a single line that is fitted as a whole.
    if (l.TwoLines) {
        FitLabel(l.Summary, winner, summary, 14);
        _gui.Label(l.Figures, figures, _center);
    } else {
        FitLabel(l.Summary, winner + "   " + figures, summary, 14);
    }

    const TextStyle button = l.NarrowButtons ? PortraitButton() : _button;
    if (_online) {
        if (_gui.Button(l.First, "Back to lobby", button)) _mode = Mode::Lobby;
        if (_gui.Button(l.Second, "Leave", button)) LeaveOnline();
    } else {
        // StartMatch replaces the world and sets the mode to Playing within this pass, which is
        // why the mode is tested again before the replay offer is drawn.
        if (_gui.Button(l.First, "Play again", button)) StartMatch();
        // Only the mode changes; the finished world stays in _match until another match resets it.
        if (_gui.Button(l.Second, "Settings", button)) _mode = Mode::Setup;
    }
    if (l.HasMap && Btn(l.Map, "Map", {0.3f, 0.32f, 0.4f, 1}, true, l.WatchSize)) {
        // Overview shows the whole map, and the second flag records that it was opened from the
        // end panel.
        _match.Overview = true;
        _mapAfterEnd = true;
    }
    // Last, as it may open the viewer in place of this match.
    if (_mode != Mode::Over) return;
    if (_online && !_replays.OnlineReplay.empty()) {
        DrawReplayLink(l);
        DrawWatchReplay(l.WatchOnline, l.WatchSize);
    } else {
        // Also reached online when there is no replay id; DrawWatchReplay then finds nothing to
        // offer and draws nothing.
        DrawWatchReplay(l.Watch, l.WatchSize);
    }
}

// Volume in steps (a press goes one louder, from the loudest back to silence) and mute.
void PrototypeGame::DrawSoundControls(Rect volume, Rect mute, const TextStyle& style) {
    const std::string level = _volume == 0 ? "off" : std::to_string(_volume * 100 / VolumeSteps) + "%";
    // There are VolumeSteps + 1 levels, since silence at 0 counts as one, hence the modulus.
    if (_gui.Button(volume, "Volume: " + level, style)) _volume = (_volume + 1) % (VolumeSteps + 1);
    if (_gui.Button(mute, Key(_muted ? "Unmute" : "Mute", "M"), style)) _muted = !_muted;
}

// How the match went: the player's figures on the left, who killed whom on the right (upright
// one above the other), newest deaths kept when they do not all fit.
void PrototypeGame::DrawMatchStats(Rect r) {
    // Below a height of 60 the panel is left out altogether rather than drawn cramped.
    if (r.Height < 60 || !_match.World) return;
    const MatchStatsLayout l = LayOutMatchStats(Layout(), r);
    Fill(r, {0, 0, 0, 0.88f});
    const Unit* me = _match.Me;
    const int32_t kills = me != nullptr ? me->Kills : 0;
    // Solo the world knows the tick of the death; online it is the tick of the state that told it.
    const int32_t survived = me != nullptr && !me->Alive && !_online ? me->DiedOnTick
                             : _stats.DiedOnTick >= 0                ? _stats.DiedOnTick
                                                                     : _match.World->Tick;
    TextStyle text = Sized(_small, l.TextSize);
    text.WordWrap = false;
    text.Clip = true;
    TextStyle head = text;
    head.Bold = true;
    // A hero still alive counts the ticks up to the world's current one. The max keeps a negative
    // tick from being shown.
    const std::string figures[] = {
        "Kills: " + std::to_string(kills),
        "Damage dealt: " + std::to_string(_stats.Dealt),
        "Damage taken: " + std::to_string(_stats.Taken),
        "Tiles merged: " + std::to_string(_stats.Merges),
        "Ticks survived: " + std::to_string(std::max(survived, 0)),
    };
    Rect row = l.Head;
    _gui.Label(row, "Your match", head);
    for (const std::string& f : figures) {
        // Moved down before drawing, as the heading holds the first line.
        row.Y += l.Line;
        _gui.Label(row, f, text);
    }
    Rect kill = l.KillsHead;
    _gui.Label(kill, "Who killed whom", head);
    kill.Y += l.Line;
    // Whole lines left under the heading, less a margin of 6: a bottom edge at 300, a start at 194
    // and lines of 20 give 100 / 20 = 5. With no room the quotient is negative, and it is raised
    // to 0 before the cast, as a negative float does not convert to an unsigned type.
    const auto fit = static_cast<std::size_t>(std::max(0.0f, std::floor((r.YMax() - 6 - kill.Y) / l.Line)));
    const std::size_t n = _stats.Deaths.size();
    if (n == 0 && fit > 0) _gui.Label(kill, "Nobody fell", text);
    // With 8 deaths and room for 5 it starts at index 3 and shows 3 to 7, the latest last. The
    // comparison comes first because n - fit is unsigned and would wrap when all of them fit.
    for (std::size_t i = n > fit ? n - fit : 0; i < n; ++i) {
        FitLabel(kill, _stats.Deaths[i], text, l.MinSize);
        kill.Y += l.Line;
    }
}

} // namespace Tinderbrisk::Prototype
