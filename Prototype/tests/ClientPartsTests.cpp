// The parts the game owns, each through its own public interface: the text-fit cache, the online
// session's seats and names (no connection needed), and the replay viewer on a match view of its own.
#include "Prototype/tests/GameTestHelpers.h"

namespace Tinderbrisk::Prototype {
namespace {

using namespace Sim;

// --- TextFitCache ---

struct TextFits : ::testing::Test {
    TestPlatform P;
    Gui G{P};
    TextFitCache Cache{G, P};
    TextStyle Style = [] {
        TextStyle s = Gui::DefaultLabel();
        s.FontSize = 20;
        s.WordWrap = false;
        return s;
    }();
};

TEST_F(TextFits, ShrinksThenCutsAndKeepsWhatItFound) {
    const Rect box{0, 0, 200, 30};
    const TextFit& whole = Cache.Of("Short", Style, box, 10);
    EXPECT_EQ(whole.Size, 20);
    EXPECT_FALSE(whole.Cut);

    const std::string longer(24, 'w');
    ASSERT_FALSE(Cache.Fits(longer, Style, box));
    const TextFit shrunk = Cache.Of(longer, Style, box, 8);
    EXPECT_LT(shrunk.Size, 20);
    EXPECT_GE(shrunk.Size, 8);
    EXPECT_FALSE(shrunk.Cut);
    TextStyle at = Style;
    at.FontSize = shrunk.Size;
    EXPECT_TRUE(Cache.Fits(longer, at, box));
    at.FontSize = shrunk.Size + 1;
    EXPECT_FALSE(Cache.Fits(longer, at, box)); // the largest size that fits

    const std::string endless(400, 'w');
    const TextFit cut = Cache.Of(endless, Style, box, 12);
    EXPECT_EQ(cut.Size, 12);
    ASSERT_TRUE(cut.Cut);
    EXPECT_TRUE(cut.Text.ends_with("\u2026"));
    EXPECT_LT(cut.Text.size(), endless.size());
    at.FontSize = 12;
    EXPECT_TRUE(Cache.Fits(cut.Text, at, box));

    // Asked again, the same fit comes from the cache.
    const std::size_t kept = Cache.Size();
    EXPECT_EQ(&Cache.Of("Short", Style, box, 10), &whole);
    EXPECT_EQ(Cache.Size(), kept);
}

TEST_F(TextFits, StartsAgainWhenTheFontsOrTheScaleChangeOrItIsFull) {
    const Rect box{0, 0, 200, 30};
    const std::string text(20, 'w');
    const float before = Cache.Of(text, Style, box, 6).Size;
    // Fonts twice as wide: the cache is emptied and the fit found again, smaller.
    P.SetFontMetrics({[](std::string_view s, float px, bool) { return static_cast<float>(s.size()) * px * 1.2f; },
                      [](float px, bool) { return px * 1.2f; }});
    EXPECT_LT(Cache.Of(text, Style, box, 6).Size, before);
    EXPECT_EQ(Cache.Size(), 1u);
    G.SetScale(2);
    Cache.Of("x", Style, box, 6);
    EXPECT_EQ(Cache.Size(), 1u);
    for (std::size_t i = 0; Cache.Size() < TextFitCache::MaxFits; ++i) Cache.Of(std::to_string(i), Style, box, 6);
    Cache.Of("one more", Style, box, 6);
    EXPECT_EQ(Cache.Size(), 1u);
}

// --- OnlineSession ---

struct Session : ::testing::Test {
    TestPlatform P;
    OnlineSession S{P};
    static Sim::Net::LobbyDto Lobby(const std::string& code, const std::string& token, bool host = true) {
        Sim::Net::LobbyDto l;
        l.Code = code;
        l.Token = token;
        l.You = 1;
        l.Players = {{"Bo", 0, !host, true}, {"Ann 2", 1, host, true}};
        return l;
    }
};

TEST_F(Session, NamesComeFromWhatWasTypedAndTheSeat) {
    S.PlayerName = "  Ann  ";
    EXPECT_EQ(S.MyName(), "Ann");
    EXPECT_EQ(S.MySeatName(), "Ann"); // no lobby yet
    EXPECT_FALSE(S.IAmHost());
    S.PlayerName = " \t ";
    EXPECT_EQ(S.MyName(), ""); // the screens ask for a name instead
    S.TakeLobby(Lobby("ABCD", ""), 0);
    EXPECT_EQ(S.MySeatName(), "Ann 2"); // the server's name for the seat
    EXPECT_TRUE(S.IAmHost());
    S.TakeLobby(Lobby("ABCD", "", false), 0);
    EXPECT_FALSE(S.IAmHost());
    EXPECT_EQ(OnlineSession::PlainText("<b>x"), "\u2039b>x");
}

TEST_F(Session, TheSeatTokenGoesWithJoinsOfItsRoomOnlyAndIsRemembered) {
    P.SetLocalNowTicks(5'000'000'000'000);
    S.TakeLobby(Lobby("ABCD", "tok"), 2);
    EXPECT_EQ(S.RoomCode(), std::optional<std::string>("ABCD"));
    EXPECT_EQ(P.Settings().at(OnlineSession::SeatSetting), "ABCD\ttok\t5000000000000\tAnn 2");
    EXPECT_EQ(S.JoinMessage("ABCD", "Ann", 2).Token, "tok");
    EXPECT_EQ(S.JoinMessage("ABCD", "Ann", 2).Kit, 2);
    EXPECT_EQ(S.JoinMessage("WXYZ", "Ann", 2).Token, "");
    S.TakeLobby(Lobby("ABCD", ""), 2); // later lobbies of the room leave the token as it is
    EXPECT_EQ(S.JoinMessage("ABCD", "Ann", 2).Token, "tok");
    S.TakeLobby(Lobby("WXYZ", ""), 2); // another room: the token is gone
    EXPECT_EQ(S.JoinMessage("ABCD", "Ann", 2).Token, "");
    EXPECT_EQ(P.Settings().at(OnlineSession::SeatSetting), "WXYZ\t\t5000000000000\tAnn 2");
    // Leaving a room on purpose forgets its seat.
    S.Leave();
    EXPECT_FALSE(S.RoomCode());
    EXPECT_FALSE(S.Lobby());
    EXPECT_EQ(P.Settings().at(OnlineSession::SeatSetting), "");
}

TEST_F(Session, AStoredSeatIsReadBackWithinTheHourOnly) {
    const std::int64_t now = 10 * OnlineSession::RejoinTicks, minute = 600'000'000;
    P.SetLocalNowTicks(now);
    struct Case {
        std::string Stored;
        bool Read;
    };
    const Case cases[] = {
        {"ABCD\ttok\t" + std::to_string(now - 59 * minute) + "\tAnn", true},
        {"ABCD\t\t" + std::to_string(now) + "\tAnn", true},
        {"ABCD\ttok\t" + std::to_string(now - 60 * minute) + "\tAnn", false}, // an hour old
        {"ABCD\ttok\t" + std::to_string(now + 60 * minute) + "\tAnn", false}, // the clock went back
        {"ABCD\ttok\t12x\tAnn", false},
        {"ABCD\ttok\t" + std::to_string(now), false}, // a part missing
        {"\ttok\t" + std::to_string(now) + "\tAnn", false},
        {"", false},
    };
    for (const Case& c : cases) {
        P.SetSetting(OnlineSession::SeatSetting, c.Stored);
        const auto seat = S.StoredSeat();
        EXPECT_EQ(seat.has_value(), c.Read) << c.Stored;
        if (seat && c.Read) {
            EXPECT_EQ(seat->Code, "ABCD");
            EXPECT_EQ(seat->Name, "Ann");
        }
    }
    // Taken for a join, the stored seat's token goes with a join of its room.
    P.SetSetting(OnlineSession::SeatSetting, "WXYZ\tabc\t" + std::to_string(now) + "\tAnn");
    S.UseSeat(*S.StoredSeat());
    EXPECT_EQ(S.JoinMessage("WXYZ", "Ann", 0).Token, "abc");
}

// --- ReplayViewer ---

struct Viewer : GameFixture {
    MatchView View{P};
    ReplayViewer V{P, View, [](const Unit& u) {
                       return Vec2{static_cast<float>(u.Pos.X), static_cast<float>(u.Pos.Y)};
                   }};
    std::string Record() {
        T::Choose(Game(), [](PrototypeGame::Choices& ch) { ch.Bots = 2; });
        Game().StartMatch(77);
        while (!W().IsOver) Game().Advance();
        return Game().Replays().SoloReplay;
    }
};

TEST_F(Viewer, PlaysARecordOnItsMatchViewAndGivesTheFinishedMatchBack) {
    const std::string record = Record();
    ASSERT_FALSE(record.empty());
    // The game stored it: the list reads it back.
    V.ReadList();
    ASSERT_EQ(V.List().size(), 1u);
    EXPECT_TRUE(V.List().front().Readable);

    // Over nothing: closing empties the view and goes back to the list.
    ASSERT_TRUE(V.Open(record, ReplayViewer::Back::Replays, false));
    ASSERT_TRUE(V.Showing());
    EXPECT_EQ(View.World->Tick, 0);
    EXPECT_TRUE(V.Step());
    EXPECT_EQ(View.World->Tick, 1);
    V.Seek(V.Player()->Ticks());
    EXPECT_EQ(View.World->Tick, V.Player()->Ticks());
    EXPECT_FALSE(V.Step()); // the end
    EXPECT_EQ(V.Close(), ReplayViewer::Back::Replays);
    EXPECT_FALSE(V.Showing());
    EXPECT_EQ(View.World, nullptr);

    // Over a finished match: that world comes back on closing, as it was.
    View.Reset(FloorWorld(), nullptr, true);
    const World* finished = View.World.get();
    View.Log = {"the end"};
    ASSERT_TRUE(V.Open(record, ReplayViewer::Back::Replays, true));
    EXPECT_NE(View.World.get(), finished);
    EXPECT_EQ(V.Close(), ReplayViewer::Back::Over);
    EXPECT_EQ(View.World.get(), finished);
    EXPECT_EQ(View.Log, std::vector<std::string>{"the end"});
}

TEST_F(Viewer, PlaysAtItsSpeedAndSaysWhyARecordCannotBeShown) {
    ASSERT_TRUE(V.Open(Record(), ReplayViewer::Back::Replays, false));
    V.TogglePlaying();
    V.Play(ReplayViewer::TickSeconds * 0.99f);
    EXPECT_EQ(View.World->Tick, 0);
    V.Play(ReplayViewer::TickSeconds * 0.02f);
    EXPECT_EQ(View.World->Tick, 1);
    V.NextSpeed(); // x2
    EXPECT_EQ(V.Speed(), 2);
    V.Play(ReplayViewer::TickSeconds);
    EXPECT_EQ(View.World->Tick, 3);
    V.Play(100); // a long frame plays at most four ticks
    EXPECT_EQ(View.World->Tick, 7);
    V.NextSpeed();
    V.NextSpeed();
    EXPECT_EQ(V.Speed(), 1); // x4, then back to x1
    EXPECT_EQ(V.Close(), ReplayViewer::Back::Replays);

    EXPECT_FALSE(V.Open("not a record", ReplayViewer::Back::Over, false));
    EXPECT_FALSE(V.Showing());
    EXPECT_FALSE(V.Note.empty());
    ASSERT_FALSE(P.LogLines().empty());
    EXPECT_TRUE(P.LogLines().back().starts_with("[replay] ")) << P.LogLines().back();
}

} // namespace
} // namespace Tinderbrisk::Prototype
