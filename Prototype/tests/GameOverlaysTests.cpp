// Help, the first match's hints, pause, following a hero after death, the end of match figures,
// the sounds played and the settings that survive a restart, on the recording platform.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "Prototype/Gui/Gui.h"
#include "Prototype/Platform/SoundSynth.h"
#include "Prototype/tests/GameTestHelpers.h"

namespace Tinderbrisk::Prototype {
namespace {

using namespace Sim;

// Each edge may stick out by up to tol, which absorbs rounding in the layout: with the default, an
// inner rectangle starting at 99.6 still counts as inside an outer one starting at 100.
bool Inside(Rect inner, Rect outer, float tol = 0.5f) {
    return inner.X >= outer.X - tol && inner.Y >= outer.Y - tol && inner.XMax() <= outer.XMax() + tol &&
           inner.YMax() <= outer.YMax() + tol;
}
// Rectangles that touch, or share a strip no wider than tol, do not count: two boxes 10 wide at X
// 0 and 9.6 share only 0.4. The shared part must exceed tol in both directions.
bool Overlap(Rect a, Rect b, float tol = 0.5f) {
    const Rect i = Rect::Intersect(a, b);
    return i.Width > tol && i.Height > tol;
}

// Fixture for tests that work from what was drawn: find a label, take the control around it, click
// its middle. ControlOf reads the last drawn frame, so a test runs a Frame after changing the
// state and before looking for a button.
struct Overlays : GameFixture {
    // Three heroes on a floor map: the player at (5, 5), Ash at (15, 5), Rook at (25, 20).
    void ThreeHeroes() {
        // The order of adding matters: tests below take Ash from Units[1] and Rook from Units[2],
        // and following goes through the living heroes in that order.
        auto w = FloorWorld(40, 40);
        w->AddHero("You", {5, 5});
        w->AddHero("Ash", {15, 5});
        w->AddHero("Rook", {25, 20});
        Install(std::move(w));
    }
    // Ids in the order played, repeats included, so a test can compare the whole sequence: three
    // countdown beeps give three equal entries.
    std::vector<SoundId> Played() const {
        std::vector<SoundId> out;
        for (const auto& s : const_cast<TestPlatform&>(P).Sounds()) out.push_back(s.Id);
        return out;
    }
    // The control drawn under a label.
    Rect ControlOf(const std::string& label) const {
        // An EXPECT, not an ASSERT, because gtest's fatal assertions need a function that returns
        // void. A missing label is recorded as a failure and the caller gets an empty rectangle.
        const DrawCommand* l = P.FindLabel(label);
        EXPECT_NE(l, nullptr) << label;
        if (l == nullptr) return {};
        // The first control that encloses the label wins, so where controls nest the order of the
        // list decides.
        for (const auto& c : dynamic_cast<GuiState*>(P.ToolkitState())->Controls)
            if (Inside(l->Unclipped, c.Screen)) return c.Screen;
        ADD_FAILURE() << "no control under " << label;
        return {};
    }
    // The frame is part of the tap: the click is only handled when a frame runs, so the caller can
    // check its effect on the next line.
    void Tap(Rect px) {
        P.Click({px.X + px.Width / 2, px.Y + px.Height / 2});
        Frame();
    }
};

// --- help ---

struct Screen {
    const char* Name;
    int Width, Height;
    // Device pixels for each layout unit. It explains the phone names below: 1170 / 3 = 390 and
    // 720 / 2 = 360 units across.
    float Ratio;
};
const Screen Screens[] = {{"1280x720", 1280, 720, 1},   {"1920x1080", 1920, 1080, 1}, {"1024x768", 1024, 768, 1},
                          {"2400x1080", 2400, 1080, 1}, {"Phone390", 1170, 2532, 3},  {"Phone360", 720, 1560, 2}};

TEST_F(Overlays, HelpOpensWithItsKeysAndButtonAndExplainsEverythingInsideItsBox) {
    for (const Screen& s : Screens) {
        SCOPED_TRACE(s.Name);
        P.SetScreen(s.Width, s.Height);
        P.SetDevicePixelRatio(s.Ratio);
        // One game serves all the screen sizes, so each pass goes back to setup, and the check
        // that no help title is drawn also shows that the last pass really closed it.
        T::SetScreen(Game(), Mode::Setup);
        Frame();
        EXPECT_EQ(P.FindLabel("How to play"), nullptr);
        Tap(ControlOf("?"));
        ASSERT_TRUE(Game().HelpOpen());
        const auto& cmds = P.Commands();
        // Index of the help box's background among the draw commands. The box is found by its
        // colour, so changing that colour in the game means changing it here too. The loop has no
        // break: the last match wins, and 0 stands for not found.
        std::size_t from = 0;
        for (std::size_t k = 0; k < cmds.size(); ++k)
            if (cmds[k].Kind == DrawKind::Quad && Near(cmds[k].Color, Color{0.07f, 0.08f, 0.11f, 0.97f})) from = k;
        ASSERT_GT(from, 0u);
        const Rect box = cmds[from].Unclipped;
        EXPECT_TRUE(Inside(box, {0, 0, static_cast<float>(s.Width), static_cast<float>(s.Height)}));
        for (const char* title : {"Goal", "Stances", "Stats", "Merging", "Equipping", "The storm", "Keys"})
            EXPECT_NE(P.FindLabel(title), nullptr) << title;
        EXPECT_NE(P.FindLabelContaining("Init"), nullptr);
        EXPECT_NE(P.FindLabelContaining("unused duplicate"), nullptr);
        // Text rectangles accepted so far. Each new run is compared with the ones before it, so
        // every pair is tested once and lines printed over each other fail at any screen size.
        std::vector<Rect> runs;
        // Starts at the box, because commands before it belong to the setup screen underneath and
        // may well lie outside the box.
        for (std::size_t k = from; k < cmds.size(); ++k) {
            if (cmds[k].Kind != DrawKind::Label) continue;
            for (const auto& run : cmds[k].Runs) {
                EXPECT_TRUE(Inside(run.Full, box)) << run.Text;
                EXPECT_TRUE(Inside(run.Full, cmds[k].Unclipped)) << run.Text;
                for (const Rect& r : runs) EXPECT_FALSE(Overlap(r, run.Full)) << run.Text;
                runs.push_back(run.Full);
            }
        }
        // While it is up the setup screen below takes no taps; Escape closes it.
        P.Click({static_cast<float>(s.Width) / 2, static_cast<float>(s.Height) / 2});
        Frame();
        EXPECT_EQ(Game().Screen(), Mode::Setup);
        P.KeyDown(KeyCode::Escape);
        Frame();
        EXPECT_FALSE(Game().HelpOpen());
    }
    // The loop ended on the 720 x 1560 phone with ratio 2; the key checks below go back to the
    // plain desktop size.
    P.SetScreen(1280, 720);
    P.SetDevicePixelRatio(1);
    // The button closes help in each pass, so the second key also starts from a closed panel.
    for (KeyCode k : {KeyCode::F1, KeyCode::Slash}) {
        P.KeyDown(k);
        Frame();
        EXPECT_TRUE(Game().HelpOpen());
        Tap(ControlOf("Close [Esc]"));
        EXPECT_FALSE(Game().HelpOpen());
    }
}

// In a page, help says how to keep the game on the home screen; the desktop program has no page.
TEST_F(Overlays, HelpInAPageSaysHowToAddTheGameToTheHomeScreen) {
    for (const char* page : {"", "https://play.example.org/"}) {
        P.SetPageAddress(page);
        P.KeyDown(KeyCode::F1);
        Frame();
        ASSERT_TRUE(Game().HelpOpen());
        const DrawCommand* section = P.FindLabel("As an app");
        // Looks at the first character of the address, so the same two expectations demand the
        // section when there is a page and its absence when there is none.
        EXPECT_EQ(section != nullptr, *page != 0) << page;
        EXPECT_EQ(P.FindLabelContaining("Add to Home Screen") != nullptr, *page != 0) << page;
        P.KeyDown(KeyCode::Escape);
        Frame();
    }
}

TEST_F(Overlays, HelpOverAMatchHoldsItsClockAndKeepsKeysFromIt) {
    ThreeHeroes();
    Frame();
    Tap(ControlOf("?"));
    ASSERT_TRUE(Game().HelpOpen());
    // Read only after help is open, since the clock may have run in the frames before. From here
    // on it must not lose anything in ten frames.
    const float left = Match().PlanLeft;
    P.KeyDown(KeyCode::C); // a stance key reaches nothing below
    Frame(10);
    EXPECT_FALSE(Match().Pending.Stance.has_value());
    EXPECT_FLOAT_EQ(Match().PlanLeft, left);
    EXPECT_EQ(W().Tick, 0);
}

// --- hints ---

TEST_F(Overlays, ThreeHintsShowOnceEachAndThenStayOffAfterARestart) {
    ThreeHeroes();
    // A tile where the player stands is picked up on the next tick.
    W().AddGround(Me().Pos, Tile(ItemLine::Blade, 1));
    Game().Advance();
    Frame();
    ASSERT_EQ(Game().ShownHint(), PrototypeGame::Hint::PickUp);
    EXPECT_NE(P.FindLabelContaining("does nothing until you equip it"), nullptr);
    // The stored value goes from 1 after the first hint to 7 after the third, which fits one bit
    // for each hint (1 + 2 + 4) and not a count.
    EXPECT_EQ(P.Settings().at("hintsSeen"), "1");
    // One second a frame lets the hint run out in nine frames. The step stays set until changed,
    // hence the reset below.
    P.SetDeltaTime(1);
    Frame(9);
    EXPECT_EQ(P.FindLabelContaining("does nothing until you equip it"), nullptr); // gone after a while
    P.SetDeltaTime(1.0f / 60);

    // A merge made ready, then the storm's first bite.
    ClearBoard();
    // Three equal tiles are what a merge needs. The board was cleared first so that the blade
    // picked up above plays no part.
    SetSlot(SlotRef::Pack(0), Tile(ItemLine::Bow, 1));
    SetSlot(SlotRef::Pack(1), Tile(ItemLine::Bow, 1));
    SetSlot(SlotRef::Pack(2), Tile(ItemLine::Bow, 1));
    // The news is empty on purpose: the merge hint comes from the state of the board, while the
    // storm hint below comes from a flag in the news.
    T::TakeNews(Game(), {});
    EXPECT_EQ(Game().ShownHint(), PrototypeGame::Hint::Merge);
    PrototypeGame::TickNews storm;
    storm.Storm = true;
    T::TakeNews(Game(), storm);
    EXPECT_EQ(Game().ShownHint(), PrototypeGame::Hint::Storm);
    // With all three hints seen, the game switches hints off by itself and stores that, which is
    // what the restarted game reads.
    EXPECT_EQ(P.Settings().at("hints"), "0");
    EXPECT_EQ(P.Settings().at("hintsSeen"), "7");

    // The same settings, a new game: no hint comes back.
    G = std::make_unique<PrototypeGame>(P);
    // The new game starts on the same platform, which still holds the settings written above. That
    // stands in for a restart.
    P.Start(*G);
    EXPECT_FALSE(Game().Settings().HintsOn);
    // The new game has no match yet, so the world is installed again and the pick-up that brought
    // the first hint is repeated.
    ThreeHeroes();
    W().AddGround(Me().Pos, Tile(ItemLine::Blade, 1));
    Game().Advance();
    EXPECT_FALSE(Game().ShownHint().has_value());
}

// --- pause ---

// The screen is kept on while a match is played, and may sleep at a pause, after the end and on
// every other screen.
TEST_F(Overlays, TheScreenStaysOnOnlyWhileAMatchIsPlayed) {
    Frame();
    EXPECT_FALSE(P.KeepScreenOn()) << "the setup screen";
    ThreeHeroes();
    Frame();
    EXPECT_TRUE(P.KeepScreenOn()) << "planning";
    P.KeyDown(KeyCode::B);
    Frame(2);
    EXPECT_FALSE(P.KeepScreenOn()) << "paused";
    P.KeyDown(KeyCode::B);
    Frame(2);
    EXPECT_TRUE(P.KeepScreenOn()) << "resumed";
    // Only the world's flag is set, not the screen, so the end of the match by itself must let the
    // screen sleep.
    W().IsOver = true;
    Frame();
    EXPECT_FALSE(P.KeepScreenOn()) << "over";
}

TEST_F(Overlays, PauseStopsTheSoloClockUntilResumed) {
    ThreeHeroes();
    Frame();
    P.KeyDown(KeyCode::B);
    Frame();
    ASSERT_TRUE(Game().Paused());
    // Taken once the pause holds, so the thirty frames below are measured against a clock that
    // should already stand still.
    const float left = Match().PlanLeft;
    EXPECT_NE(P.FindLabel("PAUSED"), nullptr);
    Game().DoReady(); // even a committed plan waits
    Frame(30);
    EXPECT_EQ(W().Tick, 0);
    EXPECT_NEAR(Match().PlanLeft, left, 1e-4);
    Tap(ControlOf("Resume [B]"));
    EXPECT_FALSE(Game().Paused());
    Frame();
    // The plan committed during the pause was kept, not dropped: the tap's own frame lifts the
    // pause and the next one resolves the plan, giving exactly one tick.
    EXPECT_EQ(W().Tick, 1);

    // The button on the map pauses too; online there is no pause.
    Tap(ControlOf("II"));
    EXPECT_TRUE(Game().Paused());
    P.KeyDown(KeyCode::B);
    Frame();
    EXPECT_FALSE(Game().Paused());
    // From here the match counts as online. The same key must now do nothing, and the pause button
    // must be gone from the map.
    T::SetLink(Game(), true);
    P.KeyDown(KeyCode::B);
    Frame();
    EXPECT_FALSE(Game().Paused());
    EXPECT_EQ(P.FindLabel("II"), nullptr);
}

// --- following a hero ---

TEST_F(Overlays, ADeadPlayerFollowsTheLivingHeroesInViewOrder) {
    ThreeHeroes();
    P.KeyDown(KeyCode::Right); // alive: the arrows do nothing
    Frame();
    EXPECT_EQ(Game().Followed(), &Me());
    // Death is set by hand, without a tick, so the other two heroes stay alive and the order of
    // following is known.
    Me().Alive = false;
    Me().Placement = 3;
    Frame();
    EXPECT_EQ(Game().Followed(), &Me()); // first the cell where the player fell
    EXPECT_NE(P.FindLabel("Follow a hero"), nullptr);
    const Unit* ash = W().Units[1].get();
    const Unit* rook = W().Units[2].get();
    struct Step {
        KeyCode Key;
        const Unit* Then;
    };
    // With two living heroes the second step already reaches the end of the list: Right gives Ash,
    // then Rook, Down wraps round to Ash, Left wraps back to Rook, Up returns to Ash. Down acts as
    // Right and Up as Left.
    for (const Step& s : {Step{KeyCode::Right, ash}, Step{KeyCode::Right, rook}, Step{KeyCode::Down, ash},
                          Step{KeyCode::Left, rook}, Step{KeyCode::Up, ash}}) {
        P.KeyDown(s.Key);
        Frame();
        EXPECT_EQ(Game().Followed(), s.Then) << KeyName(s.Key);
    }
    EXPECT_NE(P.FindLabel("Watching Ash"), nullptr);
    // The view is centred on the followed hero (the rest of the match goes on meanwhile).
    const Vec2 o = Game().ViewOrigin(), at = Game().DrawPos(*ash);
    // The view is 25 cells across, so 12 lie on either side of the middle one: a hero drawn at X
    // 15 puts the origin at 3.
    EXPECT_TRUE(Near(o.X, at.X - 12) && Near(o.Y, at.Y - 12)) << o.X << ", " << o.Y;
    Tap(ControlOf(">"));
    EXPECT_EQ(Game().Followed(), rook);
    Tap(ControlOf("<"));
    EXPECT_EQ(Game().Followed(), ash);
    // A followed hero who dies hands the view to the first living one.
    W().Units[1]->Alive = false;
    // No frame runs in between, so Followed must check at the call that its hero still lives. The
    // player and Ash are dead, which leaves Rook.
    EXPECT_EQ(Game().Followed(), rook);
}

// --- the end of a match ---

TEST_F(Overlays, TheEndPanelCountsTheSoloMatchFromTheWorldsLog) {
    T::Choose(Game(), [&](PrototypeGame::Choices& ch) { ch.KnownMap = true; });
    Game().StartMatch(4242);
    Frame();
    const int32_t me = Me().Id;
    while (!W().IsOver) Game().Advance();
    Frame();
    // An independent count from the raw events, to be held against the totals the game gathered
    // tick by tick.
    int32_t dealt = 0, taken = 0, merges = 0, heroDeaths = 0;
    for (const GameEvent& e : W().Log) {
        if (e.Kind == EventKind::Damage && e.ActorId == me) dealt += e.Amount;
        if (e.Kind == EventKind::Damage && e.TargetId == me) taken += e.Amount;
        if (e.Kind == EventKind::Merge && e.ActorId == me) ++merges;
        // Kills of creatures are in the log too, so the victim is looked up and only heroes count.
        if (e.Kind == EventKind::Kill && W().Get(e.TargetId)->IsHero()) ++heroDeaths;
    }
    const auto& st = Game().Figures();
    EXPECT_EQ(st.Dealt, dealt);
    EXPECT_EQ(st.Taken, taken);
    EXPECT_EQ(st.Merges, merges);
    EXPECT_EQ(static_cast<int32_t>(st.Deaths.size()), heroDeaths);
    // Keeps the comparison from passing on an empty list, and makes sure there is a newest death
    // to look for below.
    EXPECT_GT(heroDeaths, 0);
    // The world and the figures each record the death in their own way; in the figures a negative
    // tick means the player lived to the end, so the world's last tick is used.
    const int32_t survived = Me().Alive ? W().Tick : Me().DiedOnTick;
    EXPECT_EQ(st.DiedOnTick < 0 ? W().Tick : st.DiedOnTick, survived);
    // The last entry is wrapped in std::string because all the elements of a braced list in a
    // range-for must have one type.
    for (const std::string& line : {"Kills: " + std::to_string(Me().Kills), "Damage dealt: " + std::to_string(dealt),
                                    "Damage taken: " + std::to_string(taken), "Tiles merged: " + std::to_string(merges),
                                    "Ticks survived: " + std::to_string(survived), std::string("Who killed whom")})
        EXPECT_NE(P.FindLabel(line), nullptr) << line;
    EXPECT_NE(P.FindLabel(st.Deaths.back()), nullptr); // the newest death is always listed
    // The figures lie inside the screen, below the result box, clear of its buttons.
    const DrawCommand* figures = P.FindLabel("Your match");
    ASSERT_NE(figures, nullptr);
    // The buttons of the end panel reach down to 410 + 64 = 474, so a top edge of 500 or more
    // clears them.
    EXPECT_GE(figures->Unclipped.Y, 500.0f);
    EXPECT_LE(figures->Unclipped.YMax(), 720.0f);
}

TEST_F(Overlays, OnlineFiguresComeFromTheLogLinesOfEachState) {
    ThreeHeroes();
    T::SetLink(Game(), true);
    Sim::Net::StateDto s;
    // The name decides whose log this is: lines about Kit count as the player's own.
    s.Me.Name = "Kit";
    s.Log = {"Kit shot Rook for 5",
             "Kit hit Wolf for 3",
             "Rook hit Kit for 4",
             "Kit took 2 from the storm",
             "Kit forged Longbow from Shortbow, Shortbow, Shortbow",
             "Kit picked up Sandals",
             "Ash shot Rook for 9",
             "Rook was killed by Kit",
             "Kit was killed by the storm"};
    const PrototypeGame::TickNews n = Game().OnlineNews(s);
    // 5 on Rook and 3 on the wolf: damage to creatures counts as well. Ash's 9 is left out.
    EXPECT_EQ(n.Dealt, 8);
    // 4 from Rook and 2 from the storm, so damage without an attacking hero is included.
    EXPECT_EQ(n.Taken, 6);
    EXPECT_EQ(n.Merges, 1);
    EXPECT_TRUE(n.Shot && n.Blow && n.HitTaken && n.Storm && n.Merge && n.PickUp && n.HeroDied && n.IDied);
    // The player's name is replaced by "You" on either side of a kill, and the deaths keep the
    // order of the log.
    EXPECT_EQ(n.Deaths, (std::vector<std::string>{"You killed Rook", "The storm killed You"}));
    // Accumulated state after state.
    T::TakeNews(Game(), n);
    // The same news taken twice is added twice: 8 + 8 dealt and 2 + 2 deaths.
    T::TakeNews(Game(), n);
    EXPECT_EQ(Game().Figures().Dealt, 16);
    EXPECT_EQ(Game().Figures().Deaths.size(), 4u);
    // Another's lines are not the player's.
    s.Me.Name = "Ash";
    const PrototypeGame::TickNews other = Game().OnlineNews(s);
    EXPECT_EQ(other.Dealt, 9);
    EXPECT_EQ(other.Taken, 0);
    EXPECT_FALSE(other.IDied);
}

// --- sound ---

TEST_F(Overlays, SoundsOfATickTheCountdownAndTheResultAtTheChosenVolume) {
    ThreeHeroes();
    Frame();
    // Whatever sounded while the match came up must not end up in the lists compared below.
    P.Sounds().clear();
    PrototypeGame::TickNews n;
    n.Shot = n.HitTaken = n.Merge = n.PickUp = true;
    T::TakeNews(Game(), n);
    T::TakeNews(Game(), n); // two ticks in one frame sound once
    Frame();
    // Taking news only marks what is to sound; the next frame plays each marked effect once, in
    // this order.
    EXPECT_EQ(Played(), (std::vector<SoundId>{SoundId::Shot, SoundId::HitTaken, SoundId::Merge, SoundId::PickUp}));
    // The default volume is 7 on a scale of ten steps, hence 0.7; the setting of 3 further down
    // gives 0.3.
    EXPECT_NEAR(P.Sounds().front().Volume, 0.7f, 1e-5);

    // The plan clock's last three seconds.
    P.Sounds().clear();
    Match().Travel = false;
    Match().PlanLeft = Match().PlanTotal = 4.2f;
    P.SetDeltaTime(0.25f);
    // 16 steps of 0.25 s take the clock from 4.2 to 0.2. It passes 3, 2 and 1, one beep each, and
    // stops short of 0, where a tick could add sounds of its own.
    Frame(16);
    EXPECT_EQ(Played(), std::vector<SoundId>(3, SoundId::Countdown));
    P.SetDeltaTime(1.0f / 60);

    // Muted: nothing; the volume setting scales every effect.
    P.Sounds().clear();
    P.KeyDown(KeyCode::M);
    T::TakeNews(Game(), n);
    Frame();
    EXPECT_TRUE(Game().Settings().Muted);
    // Muted means that no sound is requested at all, not that one is played at volume 0.
    EXPECT_TRUE(P.Sounds().empty());
    T::Choose(Game(), [&](PrototypeGame::Choices& ch) {
        ch.Muted = false;
        ch.Volume = 3;
    });
    T::TakeNews(Game(), n);
    Frame();
    ASSERT_FALSE(P.Sounds().empty());
    EXPECT_NEAR(P.Sounds().front().Volume, 0.3f, 1e-5);

    // Victory at the end of a won match.
    P.Sounds().clear();
    Me().Placement = 1;
    W().IsOver = true;
    T::SetScreen(Game(), Mode::Over);
    // Two frames, so a victory sound started again on each frame would show up as a second entry.
    Frame(2);
    EXPECT_EQ(Played(), std::vector<SoundId>{SoundId::Victory});
}

TEST_F(Overlays, ASoloDeathSoundsTheDeathAndTheDefeat) {
    Game().StartMatch(99);
    Frame();
    Me().Hp = 1;
    W().ZoneRadiusX10 = 0; // the storm everywhere: it takes the last hit point
    W().ZoneStage = 3;
    P.Sounds().clear();
    // The limit keeps a storm that does no harm from hanging the test; the assertion after it then
    // reports the failure.
    for (int i = 0; i < 200 && Me().Alive; ++i) Game().Advance();
    ASSERT_FALSE(Me().Alive);
    Frame();
    const auto played = Played();
    // Checks only that each sound is there, not the whole list, because a real match may have made
    // others on the way.
    for (SoundId id : {SoundId::Storm, SoundId::Death, SoundId::Defeat})
        EXPECT_NE(std::find(played.begin(), played.end(), id), played.end()) << SoundName(id);
}

TEST(SoundSynth, EveryEffectIsShortAudibleBoundedAndTheSameEachTime) {
    // Relies on the ids running without gaps from 0 to SoundCount - 1, so a new effect is covered
    // once the count includes it.
    for (int i = 0; i < SoundCount; ++i) {
        const auto id = static_cast<SoundId>(i);
        SCOPED_TRACE(SoundName(id));
        const std::vector<float> s = SynthesizeSound(id, 44100);
        // 44100 / 50 is 882 samples, or 20 ms at this rate.
        ASSERT_GT(s.size(), 44100u / 50); // at least 20 ms
        EXPECT_LT(s.size(), 44100u);      // under a second
        float peak = 0;
        for (float v : s) peak = std::max(peak, std::abs(v));
        EXPECT_GT(peak, 0.1f);
        EXPECT_LE(peak, 1.0f);
        EXPECT_LT(std::abs(s.back()), 0.05f); // fades out: no click at the end
        EXPECT_EQ(s, SynthesizeSound(id, 44100));
        // Half the rate must give about half the samples, so an effect lasts equally long on any
        // device; the 4 samples allow for rounding.
        EXPECT_NEAR(static_cast<double>(SynthesizeSound(id, 22050).size()), static_cast<double>(s.size()) / 2, 4);
    }
}

// --- settings ---

TEST_F(Overlays, SettingsChosenOnScreenSurviveARestart) {
    Frame(3);
    EXPECT_TRUE(P.Settings().empty()); // nothing changed, nothing written
    Tap(ControlOf("+"));               // bots 6
    Tap(ControlOf("Map: Blackout"));   // known
    Tap(ControlOf("Volume: 70%"));     // 8
    Tap(ControlOf("Full screen [F11]"));
    EXPECT_TRUE(P.Fullscreen());
    P.KeyDown(KeyCode::M);
    Frame();
    const DrawCommand* ranger = P.FindLabel("Ranger");
    ASSERT_NE(ranger, nullptr);
    Tap(ranger->Unclipped);
    Tap(ControlOf("Ticks: Early end (resolve when you commit)"));
    // The label is found by its start and copied whole, since the tap below needs the exact text
    // and the rest of it depends on the chosen speed.
    const std::string clock = P.FindLabelContaining("Clock: ")->Text;
    Tap(ControlOf(clock));
    EXPECT_EQ(Game().Settings().Clock, ClockSpeed::Normal);

    const std::map<std::string, std::string> expected{{"bots", "6"},       {"map", "1"},   {"volume", "8"},
                                                      {"fullscreen", "1"}, {"muted", "1"}, {"kit", "1"},
                                                      {"ticks", "1"},      {"clock", "1"}};
    // Compares the whole map, so a key written without its setting having been changed fails as
    // well.
    EXPECT_EQ(P.Settings(), expected); // the hints, untouched, stay unwritten

    // A second platform that receives nothing but the stored settings, so no state can leak over
    // from the first game.
    TestPlatform fresh;
    for (const auto& [k, v] : P.Settings()) fresh.SetSetting(k, v);
    PrototypeGame again(fresh);
    fresh.Start(again);
    EXPECT_EQ(again.Settings().Bots, 6);
    EXPECT_TRUE(again.Settings().KnownMap);
    EXPECT_EQ(again.Settings().Volume, 8);
    EXPECT_TRUE(again.Settings().Muted);
    EXPECT_TRUE(again.Settings().Fullscreen);
    EXPECT_TRUE(fresh.Fullscreen()); // put back on the platform at start
    EXPECT_EQ(again.Settings().Kit, StarterKit::Ranger);
    EXPECT_TRUE(again.Settings().FixedTick);
    EXPECT_EQ(again.Settings().Clock, ClockSpeed::Normal);
    // The fixture's Frame drives its own game and platform, so this pair is run directly.
    fresh.RunFrame(again);
    EXPECT_NE(fresh.FindLabel("Bots: 6"), nullptr);
    EXPECT_NE(fresh.FindLabel("Unmute [M]"), nullptr);
}

TEST_F(Overlays, StoredValuesOutOfRangeAreIgnored) {
    TestPlatform p;
    // Each entry is bad in its own way: a number too high or negative, a volume one above the top
    // step, a letter, a switch that is neither 0 nor 1, a trailing space.
    for (const auto& [k, v] : std::map<std::string, std::string>{{"bots", "99"},
                                                                 {"kit", "-1"},
                                                                 {"volume", "11"},
                                                                 {"clock", "x"},
                                                                 {"map", "2"},
                                                                 {"ticks", "1 "},
                                                                 {"muted", ""},
                                                                 {"botLevel", "3"}})
        p.SetSetting(k, v);
    PrototypeGame g(p);
    p.Start(g);
    // A bad value falls back to the default instead of the nearest limit: 99 bots become 5, and a
    // volume of 11 becomes 7, not 10.
    EXPECT_EQ(g.Settings().Bots, 5);
    EXPECT_EQ(g.Settings().Kit, StarterKit::Warrior);
    EXPECT_EQ(g.Settings().Volume, 7);
    EXPECT_EQ(g.Settings().Clock, ClockSpeed::Relaxed);
    EXPECT_FALSE(g.Settings().KnownMap);
    EXPECT_FALSE(g.Settings().FixedTick);
    EXPECT_FALSE(g.Settings().Muted);
    EXPECT_EQ(g.Settings().BotLevel, BotLevel::Normal);
}

} // namespace
} // namespace Tinderbrisk::Prototype
