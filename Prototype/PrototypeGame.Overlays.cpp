// What helps a player along a match without changing it: the help overlay, the first match's
// hints, pausing a solo match, following another hero after death, the sound effects, and the
// settings that survive a restart.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "Prototype/Layouts.h"
#include "Prototype/PrototypeGame.h"

namespace Tinderbrisk::Prototype {

using namespace Sim;

namespace {

// The number at the end of "... for 12" (0 when there is none).
int32_t TrailingNumber(const std::string& line) {
    // Steps back over the digits at the end, so "Ann hit Bob for 12" leaves i at the "1". A line
    // that doesn't end in a digit leaves i at the end and an empty range to parse.
    std::size_t i = line.size();
    while (i > 0 && line[i - 1] >= '0' && line[i - 1] <= '9') --i;
    int32_t v = 0;
    // from_chars leaves v alone when there is nothing to parse or the number does not fit in 32
    // bits, so both cases give 0 and no error has to be handled.
    std::from_chars(line.data() + i, line.data() + line.size(), v);
    return v;
}

// Reads one stored setting as a whole number from lo to hi, both included. A missing key, text
// that is no number and a number out of range all give nullopt, so the caller keeps the value it
// already has.
std::optional<int> StoredInt(const std::map<std::string, std::string>& stored, const std::string& key, int lo, int hi) {
    const auto it = stored.find(key);
    if (it == stored.end()) return std::nullopt;
    int v = 0;
    const auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), v);
    // The end check refuses text with something after the number: "12abc" parses as 12 but stops
    // at the "a". The range check matters because callers cast the result to enums or use it as an
    // index.
    if (ec != std::errc() || end != it->second.data() + it->second.size() || v < lo || v > hi) return std::nullopt;
    return v;
}

// The keys LoadSettings fetches from the platform. A new setting needs its key here, a StoredInt
// line in LoadSettings and an entry in SettingValues; without the key here it would be saved but
// not read back at the next start.
const char* const SettingKeys[] = {"fullscreen", "volume", "muted", "hints",   "hintsSeen", "kit",      "bots",
                                   "clock",      "map",    "ticks", "colours", "motion",    "botLevel", "text"};

} // namespace

// --- what a tick brought the player ---

PrototypeGame::TickNews PrototypeGame::SoloNews(std::size_t from) const {
    // Sums up the world's log from entry "from" to its end. The events carry unit ids, so nothing
    // has to be read out of text here except for loot.
    TickNews n;
    const World& w = *_match.World;
    // With no own hero this is -1. Damage without an attacker also has a negative actor, which is
    // why the damage case tests me >= 0 as well: otherwise the storm's damage could count as dealt
    // by the player.
    const int32_t me = _match.Me != nullptr ? _match.Me->Id : -1;
    auto name = [&](int32_t id) {
        if (id == me) return std::string("You");
        const Unit* u = w.Get(id);
        return u != nullptr ? u->Name : std::string("?");
    };
    for (std::size_t i = from; i < w.Log.size(); ++i) {
        const GameEvent& e = w.Log[i];
        switch (e.Kind) {
            case EventKind::Damage:
                if (e.ActorId == me && me >= 0) {
                    n.Dealt += e.Amount;
                    (e.Ranged ? n.Shot : n.Blow) = true;
                }
                // A separate test, not an else, because dealt and taken damage are counted on
                // their own. A negative ActorId means the storm did it, which sets Storm instead
                // of HitTaken and so picks another sound.
                if (e.TargetId == me && me >= 0) {
                    n.Taken += e.Amount;
                    (e.ActorId < 0 ? n.Storm : n.HitTaken) = true;
                }
                break;
            case EventKind::Merge:
                if (e.ActorId == me) {
                    ++n.Merges;
                    n.Merge = true;
                }
                break;
            case EventKind::Loot:
                // Loot events are told apart only by their text, so rewording the log's " picked
                // up " would silence the pick-up sound and its hint.
                if (e.ActorId == me && e.Text.find(" picked up ") != std::string::npos) n.PickUp = true;
                break;
            case EventKind::Kill: {
                // Only the deaths of heroes are news; a victim that is no hero, or that the world
                // can't find, is passed over.
                const Unit* victim = w.Get(e.TargetId);
                if (victim == nullptr || !victim->IsHero()) break;
                n.HeroDied = true;
                n.IDied = n.IDied || e.TargetId == me;
                // Builds lines such as "You killed Bob" or "The storm killed You"; a killer the
                // world no longer knows shows as "?".
                n.Deaths.push_back((e.ActorId >= 0 ? name(e.ActorId) : std::string("The storm")) + " killed " +
                                   name(e.TargetId));
                break;
            }
            default: break;
        }
    }
    return n;
}

// Online only the log lines the server sent tell what happened; they name the hero by its name.
PrototypeGame::TickNews PrototypeGame::OnlineNews(const Sim::Net::StateDto& state) const {
    // Reads the same news as SoloNews, but out of English log lines, so the wording tested here
    // must stay in step with the lines the server sends.
    TickNews n;
    // OnState has put this name and the log lines through the same PlainText, so they can be
    // compared letter by letter.
    const std::string& me = state.Me.Name;
    auto who = [&](const std::string& name) { return name == me ? std::string("You") : name; };
    for (const std::string& line : state.Log) {
        // Without a name no line can be tied to the player, so nothing is read at all, deaths
        // included.
        if (me.empty()) break;
        // The space after the name keeps a player called "Ann" from taking the lines of "Anna" as
        // her own.
        const bool mine = line.starts_with(me + " ");
        if (mine && line.find(" for ") != std::string::npos &&
            (line.starts_with(me + " shot ") || line.starts_with(me + " hit "))) {
            // "Ann shot Bob for 12" adds 12 to Dealt and sets Shot; with " hit " it would set
            // Blow.
            n.Dealt += TrailingNumber(line);
            (line.starts_with(me + " shot ") ? n.Shot : n.Blow) = true;
        } else if (line.ends_with(" shot " + me + " for " + std::to_string(TrailingNumber(line))) ||
                   line.ends_with(" hit " + me + " for " + std::to_string(TrailingNumber(line)))) {
            // The test above rebuilds the ending from the number it read, so the line must close
            // with exactly "hit Ann for 7" for 7 to be added. The attacker's name in front does
            // not matter.
            n.Taken += TrailingNumber(line);
            n.HitTaken = true;
        } else if (mine && line.starts_with(me + " took ") && line.ends_with(" from the storm")) {
            // 6 is the length of " took " and 15 that of " from the storm". For "Ann took 8 from
            // the storm", 25 characters long, this cuts one character from position 9: "8".
            const std::string amount = line.substr(me.size() + 6, line.size() - me.size() - 6 - 15);
            int32_t v = 0;
            std::from_chars(amount.data(), amount.data() + amount.size(), v);
            n.Taken += v;
            n.Storm = true;
        } else if (mine && line.starts_with(me + " forged ")) {
            ++n.Merges;
            n.Merge = true;
        } else if (mine && line.starts_with(me + " picked up ")) {
            n.PickUp = true;
        }
        // Stands outside the chain above, so a line is searched for a death whatever else it
        // matched.
        const std::size_t by = line.find(" was killed by ");
        if (by != std::string::npos) {
            // 15 is the length of " was killed by ". "Bob was killed by Ann" splits into "Bob" and
            // "Ann", and if the player is Ann it becomes "You killed Bob".
            const std::string victim = line.substr(0, by), killer = line.substr(by + 15);
            n.HeroDied = true;
            n.IDied = n.IDied || victim == me;
            n.Deaths.push_back((killer == "the storm" ? std::string("The storm") : who(killer)) + " killed " +
                               who(victim));
        }
    }
    return n;
}

// Clears what belongs to one match only. _hintsSeen is left alone on purpose: it is a stored
// setting, so a hint shown in one match does not come back in the next.
void PrototypeGame::ResetMatchExtras() {
    _stats = {};
    _followId.reset();
    _paused = false;
    _resultSounded = false;
    _hint.reset();
}

// Takes the news of solo and online play alike: adds it to the match's totals, queues the sounds
// and, in a solo match, raises hints. The totals grow with each call, so the same log entries must
// not be handed in twice.
void PrototypeGame::TakeNews(const TickNews& n) {
    _stats.Dealt += n.Dealt;
    _stats.Taken += n.Taken;
    _stats.Merges += n.Merges;
    for (const std::string& d : n.Deaths) _stats.Deaths.push_back(d);
    // The news comes after the tick, which the world has already counted.
    if (n.IDied && _stats.DiedOnTick < 0 && _match.World) _stats.DiedOnTick = std::max(_match.World->Tick - 1, 0);

    // Sound only sets a bit in the queue; FlushSounds plays it later, so several hits in one tick
    // make one sound.
    if (n.Shot) Sound(SoundId::Shot);
    if (n.Blow) Sound(SoundId::Blow);
    if (n.HitTaken) Sound(SoundId::HitTaken);
    if (n.Storm) Sound(SoundId::Storm);
    if (n.Merge) Sound(SoundId::Merge);
    if (n.PickUp) Sound(SoundId::PickUp);
    if (n.HeroDied) Sound(SoundId::Death);
    // The player's death already decides how the match sounds for them. Setting _resultSounded
    // here keeps ResultSound from playing a second result when the match ends.
    if (n.IDied && !_resultSounded) {
        _resultSounded = true;
        Sound(SoundId::Defeat);
    }

    // Hints are for a living player in a solo match. Each new hint replaces the one on show, so
    // when several come at once the merge hint, asked for last, is the one that stays.
    if (!_online && MeAlive()) {
        if (n.PickUp) ShowHint(Hint::PickUp);
        if (n.Storm) ShowHint(Hint::Storm);
        // Asks the board rather than the news, because a merge can become possible without any
        // merge having happened this tick.
        if (!_match.Me->Board.AvailableMerges().empty()) ShowHint(Hint::Merge);
    }
}

// --- sound ---

void PrototypeGame::Sound(SoundId id) { _soundsQueued |= 1u << static_cast<unsigned>(id); }

// Many ticks in one frame ("Skip to end") sound each effect once.
void PrototypeGame::FlushSounds() {
    // The queue is emptied before the mute check, so sounds queued while muted are dropped and
    // don't all burst out when the sound is turned on again.
    const unsigned queued = _soundsQueued;
    _soundsQueued = 0;
    if (_muted || _volume <= 0) return;
    // Turns the step into a share from 0 to 1. LoadSettings accepts only steps from 0 to
    // VolumeSteps.
    const float volume = static_cast<float>(_volume) / VolumeSteps;
    for (int i = 0; i < SoundCount; ++i)
        if ((queued & (1u << i)) != 0) _platform.PlaySound(static_cast<SoundId>(i), volume);
}

void PrototypeGame::CountdownSounds(float before, float after) {
    if (_mode != Mode::Playing || !MeAlive() || _match.Travel || _match.ReadyNow) return;
    const auto whole = [](float t) { return static_cast<int>(std::ceil(t)); };
    if (whole(after) < whole(before) && whole(after) >= 1 && whole(after) <= 3) Sound(SoundId::Countdown);
}

// Plays the result once per match. While there is no own hero it returns without setting the flag,
// so a later call can still sound.
void PrototypeGame::ResultSound() {
    if (_mode != Mode::Over || _resultSounded || _match.Me == nullptr) return;
    _resultSounded = true;
    Sound(_match.Me->Placement == 1 ? SoundId::Victory : SoundId::Defeat);
}

// --- keys every screen takes ---

void PrototypeGame::HandleScreenKeys() {
    // A case that ends in break has used the key, and e.Use() at the end marks it so. A case that
    // returns leaves the event as it was for whoever looks at it next.
    GuiEvent& e = _gui.Event();
    // While a text field has the keyboard, letters such as M or B belong to the typed text.
    if (e.Type != EventType::KeyDown || _gui.HasKeyboardFocus()) return;
    const bool matchShown = (_mode == Mode::Playing || _mode == Mode::Over) && _match.World && _match.Me != nullptr;
    switch (e.Key) {
        case KeyCode::F1:
        case KeyCode::Slash: _helpOpen = !_helpOpen; break;
        case KeyCode::Escape:
            // With the help closed Escape is not taken here, so other code can still act on it.
            if (!_helpOpen) return;
            _helpOpen = false;
            break;
        case KeyCode::F11: SetFullscreen(!_fullscreen); break;
        case KeyCode::M:
            _muted = !_muted;
            SaveSettings();
            break;
        case KeyCode::B:
            // Only a solo match can be paused: online the server runs the ticks.
            if (_online || _mode != Mode::Playing || _helpOpen) return;
            TogglePause();
            break;
        case KeyCode::Left:
        case KeyCode::Up:
        case KeyCode::Right:
        case KeyCode::Down:
            // The arrows follow heroes only once the player is dead and the match goes on.
            // matchShown also guarantees the world that Follow uses without checking.
            if (!matchShown || MeAlive() || _mode != Mode::Playing || Modal()) return;
            Follow(e.Key == KeyCode::Left || e.Key == KeyCode::Up ? -1 : 1);
            break;
        default:
            // Nothing else reaches the match while help or the pause is up.
            if (!Modal()) return;
            break;
    }
    e.Use();
}

void PrototypeGame::TogglePause() { _paused = !Paused(); }

void PrototypeGame::SetFullscreen(bool on) {
    _fullscreen = on;
    _platform.SetFullscreen(on);
    SaveSettings();
}

// --- following a hero ---

const Unit* PrototypeGame::Followed() const {
    // Gives the unit the view is centred on, or null when there is no match or no own hero. The
    // pointer belongs to the world, so it should not be kept past a change of its units.
    if (!_match.World || _match.Me == nullptr) return nullptr;
    // At first the view stays where the player fell, so they can see how it happened.
    if (MeAlive() || !_followId) return _match.Me;
    const Unit* first = nullptr;
    for (const auto& u : _match.World->Units) {
        if (!u->IsHero() || !u->Alive) continue;
        if (_followId && u->Id == *_followId) return u.get();
        if (first == nullptr) first = u.get();
    }
    // With no hero left alive the view goes back to the player's own fallen hero.
    return first != nullptr ? first : _match.Me;
}

// Steps through the living heroes in the world's order, round the ends. The caller must have made
// sure that there is a world.
void PrototypeGame::Follow(int step) {
    std::vector<const Unit*> living;
    for (const auto& u : _match.World->Units)
        if (u->IsHero() && u->Alive) living.push_back(u.get());
    if (living.empty()) return;
    const Unit* now = Followed();
    const auto at = std::find(living.begin(), living.end(), now);
    const auto n = static_cast<int>(living.size());
    // From the player's own cell the first step goes to the first (or, back, the last) hero.
    const int i = at == living.end() ? (step > 0 ? -1 : 0) : static_cast<int>(at - living.begin());
    // The added n keeps the index from going negative. With three heroes, a step back from index 0
    // gives (-1 % 3 + 3) % 3 = 2, the last one. The id is stored, not the pointer, so that
    // Followed looks the hero up afresh each time.
    _followId = living[static_cast<std::size_t>(((i + step) % n + n) % n)]->Id;
    _match.PrevPos.clear(); // the view jumps to the new hero rather than gliding across the map
}

void PrototypeGame::DrawFollowBar(Rect r, float fontSize) {
    // Read before the buttons, so in the pass of a press the bar still names the hero followed
    // until then.
    const Unit* f = Followed();
    bool any = false;
    for (const auto& u : _match.World->Units) any = any || (u->IsHero() && u->Alive);
    const FollowBarLayout l = LayOutFollowBar(r);
    if (Btn(l.Back, "<", {0.3f, 0.32f, 0.4f, 1}, any && !Modal())) Follow(-1);
    if (Btn(l.Next, ">", {0.3f, 0.32f, 0.4f, 1}, any && !Modal())) Follow(1);
    TextStyle name = Sized(_small, fontSize);
    name.Alignment = TextAnchor::MiddleCenter;
    name.WordWrap = true;
    // Hero names are shown as they are written; markup inside one is not acted on.
    name.RichText = false;
    // Followed gives the player's own hero until someone is chosen, and also when nobody is left;
    // "any" tells these two cases apart.
    const std::string text = f != nullptr && f != _match.Me ? "Watching " + f->Name
                             : any                          ? "Follow a hero"
                                                            : "Nobody left to watch";
    FitLabel(l.Name, text, name, 11);
}

// --- hints of the first match ---

// A hint goes once what it speaks of is over: the player dead, the merge done, the storm left.
bool PrototypeGame::HintStillApplies() const {
    // Without a hint on show, or without a match to judge it by, nothing applies.
    if (!_hint || !_match.World || _match.Me == nullptr) return false;
    if (!_match.Me->Alive) return false;
    switch (*_hint) {
        case Hint::Merge: return !_match.Me->Board.AvailableMerges().empty();
        // Goes as soon as the hero stands inside the circle again, even if the hint's time is not
        // up.
        case Hint::Storm: return !_match.World->InZone(_match.Me->Pos);
        // Nothing the player does ends this one early, so only the hero's death makes it stop
        // applying.
        case Hint::PickUp: return true;
    }
    return true;
}

void PrototypeGame::ShowHint(Hint h) {
    // Each hint has its own bit in _hintsSeen, at the place of its enum value: value 2 gives 1 <<
    // 2 = 4. These bits are stored, so reordering the Hint enum would mix up which hints a player
    // has seen.
    const int bit = 1 << static_cast<int>(h);
    if (!_hintsOn || (_hintsSeen & bit) != 0) return;
    // Counts as seen from the moment it is raised, not once its time is over, so leaving the match
    // early does not bring it back.
    _hintsSeen |= bit;
    _hint = h;
    _hintLeft = HintSeconds;
    // Once all of them have been seen, later matches start without hints.
    if (_hintsSeen == (1 << HintCount) - 1) _hintsOn = false;
    // Saved at once, so that a restart does not show the hint again.
    SaveSettings();
}

void PrototypeGame::DrawHint() {
    if (!_hint || _mode != Mode::Playing || _helpOpen) return;
    // Must be laid out with the same button count as in DrawScreenButtons, or the two would
    // disagree on where the map lies.
    const MatchLayout m = LayOutMatch(Layout(), ScreenButtonCount());
    const Rect map = m.Map;
    // Indexed by the Hint's number, so the order here must follow the enum.
    static const char* const texts[HintCount] = {
        "You picked up a tile: it waits in your pack and does nothing until you equip it (select it, then Equip).",
        ("A merge is ready: three tiles of one kind and tier (the orange ones) forge one of the next tier. Press "
         "Merge."),
        "The storm hurts you outside the safe circle, more at every stage. Walk back toward the map's centre.",
    };
    TextStyle style = Sized(_small, m.HintSize);
    style.WordWrap = true;
    style.Alignment = TextAnchor::MiddleCenter;
    // The box keeps 12 clear of the map's sides. The text is measured at w - 16 and gets 12 extra
    // in height because the label below is inset by 8 at the sides and 6 at top and bottom; these
    // numbers have to change together.
    const float w = map.Width - 24;
    const float h = _platform.CalcHeight(texts[static_cast<int>(*_hint)], style, w - 16) + 12;
    const Rect box{map.X + 12, map.YMax() - h - 12, w, h};
    Fill(box, {0.05f, 0.07f, 0.12f, 0.9f});
    Outline(box, {1, 0.82f, 0.3f, 1}, 2);
    _gui.Label({box.X + 8, box.Y + 6, box.Width - 16, box.Height - 12}, texts[static_cast<int>(*_hint)], style);
}

// --- the buttons over the match and setup screens ---

void PrototypeGame::DrawScreenButtons() {
    // The setup screen has no match layout, so its buttons come from a layout of their own.
    if (_mode == Mode::Setup) {
        const SetupButtonsLayout b = LayOutSetupButtons(Layout());
        const Color bg{0.3f, 0.32f, 0.4f, 1};
        if (Btn(b.Help, "?", bg, !_helpOpen, 22)) _helpOpen = true;
        if (Desktop() && b.HasFullscreen &&
            Btn(b.Fullscreen, Key(_fullscreen ? "Window" : "Full screen", "F11"), bg, !_helpOpen, 16))
            SetFullscreen(!_fullscreen);
        return;
    }
    if (_mode != Mode::Playing || _match.Me == nullptr) return;
    const MatchLayout m = LayOutMatch(Layout(), ScreenButtonCount());
    // The help is drawn after these buttons and lies over them, so they take no press while it is
    // open.
    const bool enabled = !_helpOpen;
    const Color bg{0.16f, 0.17f, 0.22f, 0.92f};
    if (Btn(m.Help, "?", bg, enabled, 22)) _helpOpen = true;
    // Solo only. ScreenButtonCount must agree with what is drawn here, since the layout makes room
    // by that count.
    if (!_online && Btn(m.Pause, Paused() ? ">" : "II", bg, enabled, 18)) TogglePause();
}

int PrototypeGame::ScreenButtonCount() const {
    if (_mode != Mode::Playing) return 0;
    // Online there is only the help button; solo adds the pause button.
    return _online ? 1 : 2;
}

// --- pause and help ---

void PrototypeGame::DrawPause() {
    if (!Paused()) return;
    const PauseLayout l = LayOutPause(Layout());
    Fill(l.Box, {0, 0, 0, 0.88f});
    _gui.Label(l.Title, "PAUSED", l.SmallTitle ? PortraitTitle() : _title);
    // Switched off while the help is open, because the help is drawn on top of the pause box.
    if (Btn(l.Resume, Key("Resume", "B"), {0.4f, 0.9f, 0.5f, 1}, !_helpOpen)) _paused = false;
}

// The help's sections: a title and its text each.
std::vector<std::pair<const char*, std::string>> PrototypeGame::HelpSections() const {
    const bool desktop = Desktop();
    // The texts spell out rules by number, such as tick 60, tier 3 and four equipped tiles, and
    // the keys of HandleScreenKeys, so a change to any of those has to be carried over here by
    // hand. Titles are plain pointers and must outlive the list, as literals do.
    std::vector<std::pair<const char*, std::string>> sections{
        {"Goal",
         "Be the last hero standing. Open chests and take what the fallen drop, grow stronger, and stay "
         "inside the safe circle."},
        {"Stances",
         "Cautious walks to the waypoint and stops when a new enemy or loot comes into view. Push walks "
         "the full way whatever it sees. Kite is Cautious that keeps away from enemies with a bow. Hold "
         "never moves."},
        {"Stats",
         "Melee and Bow: the damage of a blow or a shot (a bow also has a range). Armor: taken off every "
         "hit. Move: cells a tick. Vision: how far you see. Init: who strikes first."},
        {"Merging",
         "Three tiles of one kind and tier forge one of the next tier, up to tier 3; a wildcard of that "
         "tier stands in for one. Tiles ready to merge glow orange."},
        {"Equipping",
         "Only the four equipped tiles give stats, and only the best of each kind counts: a second "
         "copy is an unused duplicate. Pack tiles do nothing until equipped."},
        {"The storm",
         "From tick 60 the storm closes in on the map's centre and hurts everyone outside the circle, "
         "more at every stage. Map (O) shows the whole map and the circle; an arrow points to it."},
        {"Keys",
         desktop ? "Click the map to move (Shift+click: Push). 1-0 select tiles, C P K H stances, F merge, "
                   "E equip, G drop, X scrap, Space ready, O overview. B pause, F1 or ? help, M mute, F11 full screen; "
                   "after death the arrows follow another hero."
                 : "Tap the map to set where to go, tap tiles to select and swap them, then an action. "
                   "II pauses a solo match. Rest a finger on a text cut short with \u2026 to read it whole. "
                   "After death the arrows below the board follow another hero."},
    };
    // In a browser: how to keep the game as an app (a browser without an install prompt, as on an
    // iPhone, has only its menu for it).
    if (!_platform.PageAddress().empty())
        sections.push_back({"As an app",
                            "Add the game to the home screen to play full screen, also offline: on an iPhone or iPad, "
                            "Share and then Add to Home Screen; elsewhere the browser menu's Install or Add to Home "
                            "screen."});
    return sections;
}

void PrototypeGame::DrawHelp() {
    if (!_helpOpen) return;
    const HelpLayout l = LayOutHelp(Layout());
    const std::vector<std::pair<const char*, std::string>> sections = HelpSections();
    const Rect box = l.Box;
    const float s = ScreenScale();
    // Dims the whole screen. Drawing is in scaled units, so the pixel size is divided by the
    // scale: 1920 pixels at scale 2 are 960 units.
    Fill({0, 0, static_cast<float>(_platform.ScreenWidth()) / s, static_cast<float>(_platform.ScreenHeight()) / s},
         {0, 0, 0, 0.55f});
    Fill(box, {0.07f, 0.08f, 0.11f, 0.97f});
    Outline(box, {1, 0.82f, 0.3f, 1}, 2);

    // The settings take the place of the help text inside the same box; _helpOpen stays true
    // meanwhile.
    if (_settingsOpen) {
        DrawSettings(l);
        return;
    }
    const float textW = l.Text.Width;
    // The largest text size at which every section fits the box.
    TextStyle head = Sized(_small, 17), body = Sized(_small, 16);
    head.Bold = true;
    head.WordWrap = body.WordWrap = true;
    // The same styles measure and draw the text, so the heights found in the loop hold when the
    // sections are drawn.
    head.RichText = body.RichText = false;
    // Tries sizes downward one at a time, with the body one below the title. If even the smallest
    // does not fit, the last size tried is used.
    for (float size = l.LargestSize; size >= 9; size -= 1) {
        head.FontSize = size;
        body.FontSize = size - 1;
        float total = 0;
        for (const auto& [title, text] : sections)
            total += _platform.CalcHeight(title, head, textW) + _platform.CalcHeight(text, body, textW) + 4;
        // The total includes a gap of 4 after each section, the same 4 that y moves on by when
        // drawing below.
        if (total <= l.Text.Height) break;
    }
    _gui.Label(l.Title, "How to play", Sized(_title, l.TitleSize));
    float y = l.Text.Y;
    for (const auto& [title, text] : sections) {
        const float th = _platform.CalcHeight(title, head, textW);
        _gui.Label({l.Text.X, y, textW, th}, title, head);
        y += th;
        const float bh = _platform.CalcHeight(text, body, textW);
        _gui.Label({l.Text.X, y, textW, bh}, text, body);
        y += bh + 4;
    }
    if (Btn(l.Hints, _hintsOn ? "Hints: On" : "Hints: Off", {0.3f, 0.32f, 0.4f, 1}, true, l.ButtonSize)) {
        // ShowHint turns the hints off by itself once all have been seen, so without clearing the
        // seen bits, turning them on again would show nothing.
        _hintsOn = !_hintsOn;
        if (_hintsOn) _hintsSeen = 0; // turned back on: show them all again
        SaveSettings();
    }
    if (Btn(l.Settings, "Settings", {0.3f, 0.32f, 0.4f, 1}, true, l.ButtonSize)) _settingsOpen = true;
    if (Btn(l.Close, Key("Close", "Esc"), {0.45f, 0.75f, 1, 1}, true, l.ButtonSize)) _helpOpen = false;
}

// The settings, in the help's box: the colours and the motion, each a button that steps through
// its choices and stores them at once.
void PrototypeGame::DrawSettings(const HelpLayout& l) {
    _gui.Label(l.Title, "Settings", Sized(_title, l.TitleSize));
    const Rect t = l.Text;
    // At most 520 wide and centred: in a text area 700 wide the buttons start 90 in from its left
    // edge.
    const float w = std::min(t.Width, 520.0f), x = t.X + (t.Width - w) / 2;
    const Color bg{0.3f, 0.32f, 0.4f, 1};
    const bool blind = _colours == Palette::Scheme::ColourBlind;
    // The rows are 52 high and 60 apart, at 8, 68 and 128, and the note starts at 188; a new row
    // has to push the note down.
    if (Btn({x, t.Y + 8, w, 52}, blind ? "Colours: for colour blindness" : "Colours: Standard", bg, true,
            l.ButtonSize)) {
        _colours = blind ? Palette::Scheme::Standard : Palette::Scheme::ColourBlind;
        SaveSettings();
    }
    const char* motion = _motion == Motion::Reduced ? "Motion: Reduced"
                         : _motion == Motion::Full  ? "Motion: Full"
                                                    : "Motion: as the system asks";
    if (Btn({x, t.Y + 68, w, 52}, motion, bg, true, l.ButtonSize)) {
        // Steps round the three choices, which keeps the number within the 0 to 2 that
        // LoadSettings accepts.
        _motion = static_cast<Motion>((static_cast<int>(_motion) + 1) % 3);
        SaveSettings();
    }
    // Rounded rather than cut off, since a fraction times 100 can land a hair below the whole
    // percent.
    const std::string size =
        "Text size: " + std::to_string(static_cast<int>(std::lround(TextSizes[_textSize] * 100))) + "%";
    if (Btn({x, t.Y + 128, w, 52}, size, bg, true, l.ButtonSize)) {
        // Wraps round, so _textSize stays a valid index into TextSizes.
        _textSize = (_textSize + 1) % TextSizeCount;
        SaveSettings();
    }
    TextStyle note = Sized(_small, 15);
    note.Alignment = TextAnchor::UpperCenter;
    // The height is kept from going negative when the box is too low to leave room for the note.
    _gui.Label({x, t.Y + 188, w, std::max(0.0f, t.Height - 188)},
               ReducedMotion() ? "Units step from cell to cell and nothing shakes."
                               : "Units slide from cell to cell; a refused press shakes its button.",
               note);
    // Back returns to the help text, while Close shuts both, so that the help next opens on its
    // text and not on the settings.
    if (Btn(l.Settings, "Back", bg, true, l.ButtonSize)) _settingsOpen = false;
    if (Btn(l.Close, Key("Close", "Esc"), {0.45f, 0.75f, 1, 1}, true, l.ButtonSize)) _helpOpen = _settingsOpen = false;
}

// Over everything else: the hint, the pause box, the help overlay, and the screen's own buttons.
void PrototypeGame::DrawOverlays() {
    // The order decides what covers what: the buttons stay visible over the pause box, and the
    // help comes last so that it covers everything.
    DrawHint();
    DrawPause();
    DrawScreenButtons();
    DrawHelp();
}

// --- stored settings ---

void PrototypeGame::LoadSettings() {
    // Reads the raw texts first, then takes over each one that passes its check. One that is
    // missing or refused leaves the field at its present value, so one damaged entry does not cost
    // the player the others.
    _stored.clear();
    for (const char* key : SettingKeys)
        if (const auto v = _platform.GetSetting(key)) _stored[key] = *v;
    if (const auto v = StoredInt(_stored, "fullscreen", 0, 1)) _fullscreen = *v == 1;
    if (const auto v = StoredInt(_stored, "volume", 0, VolumeSteps)) _volume = *v;
    if (const auto v = StoredInt(_stored, "muted", 0, 1)) _muted = *v == 1;
    if (const auto v = StoredInt(_stored, "hints", 0, 1)) _hintsOn = *v == 1;
    // The upper bound has one bit set for each hint: three hints would allow 0 to 7.
    if (const auto v = StoredInt(_stored, "hintsSeen", 0, (1 << HintCount) - 1)) _hintsSeen = *v;
    if (const auto v = StoredInt(_stored, "kit", 0, 2)) _kit = static_cast<StarterKit>(*v);
    // Starts at 1, so a stored 0 is refused and the present number of bots stays.
    if (const auto v = StoredInt(_stored, "bots", 1, Sim::Net::MaxBots)) _bots = *v;
    if (const auto v = StoredInt(_stored, "clock", 0, Sim::Net::ClockSpeeds - 1)) _clock = static_cast<ClockSpeed>(*v);
    if (const auto v = StoredInt(_stored, "map", 0, 1)) _knownMap = *v == 1;
    if (const auto v = StoredInt(_stored, "ticks", 0, 1)) _fixedTick = *v == 1;
    if (const auto v = StoredInt(_stored, "colours", 0, 1)) _colours = static_cast<Palette::Scheme>(*v);
    if (const auto v = StoredInt(_stored, "motion", 0, 2)) _motion = static_cast<Motion>(*v);
    if (const auto v = StoredInt(_stored, "botLevel", 0, Sim::BotLevelCount - 1)) _botLevel = static_cast<BotLevel>(*v);
    if (const auto v = StoredInt(_stored, "text", 0, TextSizeCount - 1)) _textSize = *v;
    // Asked for only when it is on. The platform is called directly because SetFullscreen would
    // also save, before _stored has been brought up to date below.
    if (_fullscreen) _platform.SetFullscreen(true);
    // What holds now counts as stored: only a change is written, and a game that changes nothing writes nothing.
    for (const auto& [key, value] : SettingValues()) _stored[key] = std::to_string(value);
}

// Writes only what changed: the platform may replace its whole file on every write.
std::vector<std::pair<std::string, int>> PrototypeGame::SettingValues() const {
    // Yields each setting as a number under its key: switches as 0 or 1, enums by their value. The
    // order of those enums is therefore part of what is stored, and reordering one would change
    // the meaning of settings already saved.
    const Choices c = Settings();
    return {
        {"fullscreen", c.Fullscreen ? 1 : 0},
        {"volume", c.Volume},
        {"muted", c.Muted ? 1 : 0},
        {"hints", c.HintsOn ? 1 : 0},
        {"hintsSeen", c.HintsSeen},
        {"kit", static_cast<int>(c.Kit)},
        {"bots", c.Bots},
        {"clock", static_cast<int>(c.Clock)},
        {"map", c.KnownMap ? 1 : 0},
        {"ticks", c.FixedTick ? 1 : 0},
        {"colours", static_cast<int>(c.Colours)},
        {"motion", static_cast<int>(c.Moves)},
        {"botLevel", static_cast<int>(c.BotLevel)},
        {"text", c.TextSize},
    };
}

// Compares each setting with _stored, which mirrors what the platform holds, so callers can save
// after any change without saying which one it was.
void PrototypeGame::SaveSettings() {
    for (const auto& [key, value] : SettingValues()) {
        const std::string text = std::to_string(value);
        const auto it = _stored.find(key);
        // A key not yet in _stored counts as changed and is written.
        if (it != _stored.end() && it->second == text) continue;
        // The mirror is updated along with the write; otherwise the next save would write the same
        // value again.
        _stored[key] = text;
        _platform.SetSetting(key, text);
    }
}

} // namespace Tinderbrisk::Prototype
