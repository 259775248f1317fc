// The online client on the headless platform against a scripted WebSocket peer: the server address,
// the online menu, the lobby, the message pump and what the client sends. Everything is done through
// the screens (clicks, typed text, keys); the peer plays the server's part message by message.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "Prototype/Platform/QrCode.h"
#include "Prototype/tests/TestClient.h"
#include "Prototype/tests/online_support.h"
#include "sim/Runtime/Net/NetView.h"
#include "sim/Runtime/WorldFactory.h"

namespace Tinderbrisk::Prototype {
namespace {

using namespace std::chrono_literals;
using namespace Testing;
using T = TestHooks;
using Sim::Net::LobbyDto;
using Sim::Net::LobbyPlayerDto;
using Sim::Net::NetMsg;
using Sim::Net::NetView;
using Status = Net::NetSocket::Status;

// Screen points of the 1280 x 720 test screen (scale 1, the whole screen is safe): cx = 640.
constexpr Vec2 NameField{640 - 175 + 260, 24 + 70 + 24};
constexpr Vec2 CodeField{640 + 15 + 75, 334 + 24 + 32};
// A player who has played online before: the menu fills in the name typed then.
const auto Named = [](TestPlatform& p) { p.SetSetting("name", "Player"); };
constexpr Vec2 RangerCard{640 - 345 + 235 + 110, 24 + 134 + 36 + 60};

std::string Text(NetMsg m) { return Sim::Net::Serialize(m); }

// Builds the lobby message as the server would send it. Both you and host are indexes into names,
// counted from 0, and the token stays at its default, so a test of seat tokens fills it in
// afterwards.
NetMsg Lobby(std::vector<std::string> names, int32_t you, int32_t host, int32_t bots, int32_t clock,
             bool playing = false, std::string code = "ABCD") {
    NetMsg m;
    m.T = "lobby";
    m.Lobby.Code = std::move(code);
    m.Lobby.You = you;
    // Kits go round by seat index, i % 3: the first seat gets kit 0 (shown as Warrior), the second
    // kit 1 (Ranger). The row texts expected in the layout test rest on this.
    for (std::size_t i = 0; i < names.size(); ++i)
        m.Lobby.Players.push_back({names[i], static_cast<int32_t>(i % 3), static_cast<int32_t>(i) == host, true});
    m.Lobby.Settings = {bots, clock};
    m.Lobby.Playing = playing;
    return m;
}

// A small real match to take start and state records from.
struct Match {
    // The seed is fixed, so that each run builds its records from the same world. The first unit
    // is taken as the receiver's own hero, and Start and State both describe the match from that
    // unit's side.
    Match() {
        Sim::MatchConfig config;
        config.Seed = 77;
        World = Sim::WorldFactory::Create(
            config, {{"Ann", Sim::StarterKit::Warrior, std::nullopt}, {"Bob", Sim::StarterKit::Ranger, std::nullopt}});
        Me = World->Units.front().get();
    }
    NetMsg Start() const {
        NetMsg m;
        m.T = "start";
        m.Start = NetView::BuildStart(*World, Me->Id);
        return m;
    }
    // The world itself is not stepped: a state is the same snapshot with tick, log, hits and the
    // over flag put in by the caller. The 2500 is the plan time in milliseconds, which the client
    // shows as a PlanTotal of 2.5 seconds.
    NetMsg State(int32_t tick, std::vector<std::string> log, std::vector<Sim::Net::HitDto> hits,
                 bool over = false) const {
        NetMsg m;
        m.T = "state";
        m.State = NetView::BuildState(*World, *Me, 2500, static_cast<int32_t>(World->Log.size()));
        m.State.Tick = tick;
        m.State.Log = std::move(log);
        m.State.Hits = std::move(hits);
        m.State.Over = over;
        return m;
    }
    // Owns the units. Me below points into this world, so it is valid just as long as the Match
    // lives.
    std::unique_ptr<Sim::World> World;
    Sim::Unit* Me = nullptr;
};

// The box colour the toolkit drew at r (its rim excluded); none when nothing filled r.
std::optional<Color> BoxAt(const Client& c, Rect r) {
    // The rectangle must match exactly, and the first quad with it wins. A box moved by one pixel
    // therefore comes back as none and fails the colour comparison instead of matching a
    // neighbour.
    for (const DrawCommand* q : c.P.Quads())
        if (q->Screen == r) return q->Color;
    return std::nullopt;
}

// A button's tint is multiplied into the default style's background, so the expected colours are
// computed from the style rather than written out. A change of the default background then leaves
// these tests valid.
Color ButtonBox(Color background) { return Gui::DefaultButton().Background * background; }

// Reads the state from the picture: a disabled button's label is drawn with reduced alpha. A label
// that is not on the screen also gives false, and the answer belongs to the last repaint, so run a
// frame after a change before asking.
bool Enabled(const Client& c, std::string_view label) {
    const DrawCommand* l = c.P.FindLabel(label);
    return l != nullptr && l->Color.A > 0.99f;
}

// The client's next message as the peer reads it, while the client keeps running frames.
std::optional<NetMsg> Next(ScriptedServer& server, Client& c, std::chrono::milliseconds limit = 3s) {
    // The game does its network work inside its frames, so the wait alternates one frame with a
    // read of at most 5 ms. A single long read would stop the client from sending what is being
    // waited for. Messages come out in the order sent, so a test has to read earlier ones before
    // it can see a later one.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        c.Frame();
        if (auto text = server.Read(5ms)) return Sim::Net::Parse(*text);
    }
    return std::nullopt;
}

// Accepts the client's next connection while the client keeps running frames (a rejoin needs them).
bool AcceptWhileRunning(ScriptedServer& server, Client& c, std::chrono::milliseconds limit = 5s) {
    // Short accepts of 5 ms leave room for frames in between, since the rejoin timer advances with
    // the frame time. Blocking in one long accept would hold that timer still.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        c.Frame();
        if (server.Accept(5ms)) return true;
    }
    return false;
}

// The peer writes the messages at once and they all reach the client's inbox before its next frame takes
// them; false when the write failed or they did not all arrive in time.
bool WriteAndLetArrive(ScriptedServer& server, Client& c, const std::vector<std::string>& messages) {
    const std::uint64_t before = c.G->Online().Socket().Delivered();
    return server.Write(messages) &&
           WaitFor([&] { return c.G->Online().Socket().Delivered() >= before + messages.size(); });
}

// ---- the server address ----

TEST(OnlineServerUrl, ComesFromTheServerArgumentUnescapedAndCutAtAmpersand) {
    struct Case {
        std::vector<std::string> Args;
        std::string Url;
    };
    const std::string def = OnlineSession::DefaultServer;
    const Case cases[] = {
        {{}, def},
        {{"-server"}, def},
        {{"-shot", "x.png"}, def},
        {{"-server", "ws://127.0.0.1:7420/ws"}, "ws://127.0.0.1:7420/ws"},
        {{"-server", "ws%3A%2F%2F127.0.0.1%3A7420%2Fws"}, "ws://127.0.0.1:7420/ws"},
        {{"-server", "ws://a.test/ws&debug=end"}, "ws://a.test/ws"},
        {{"-server", "ws://a.test/w%20s&x=1&y"}, "ws://a.test/w s"},
        {{"-server", "ws://first/ws", "-server", "ws://second/ws"}, "ws://first/ws"},
        {{"-nettest", "-server", "wss://b.test:9/ws"}, "wss://b.test:9/ws"},
    };
    for (const Case& c : cases) EXPECT_EQ(OnlineSession::ServerUrl(c.Args), c.Url) << ::testing::PrintToString(c.Args);
}

TEST(OnlineServerUrl, AJoinNamesItsRoomInTheAddressWhenTheCodeIsPlain) {
    struct Case {
        std::string Url, Code, Expected;
    };
    const Case cases[] = {
        {"ws://a.test/ws", "ABCD", "ws://a.test/ws?room=ABCD"},
        {"wss://a.test:9/ws?x=1", "AB12", "wss://a.test:9/ws?x=1&room=AB12"},
        {"ws://a.test/ws#top", "WXYZ", "ws://a.test/ws?room=WXYZ#top"},
        {"ws://a.test/ws?x=1#top", "WXYZ", "ws://a.test/ws?x=1&room=WXYZ#top"},
        {"ws://a.test/ws", "", "ws://a.test/ws"},
        // Anything but letters and digits would change the address: no hint, the join message says it.
        {"ws://a.test/ws", "A&B#", "ws://a.test/ws"},
        {"ws://a.test/ws", "AB D", "ws://a.test/ws"},
        {"ws://a.test/ws", "ABCDEFGHIJKLMNOPQ", "ws://a.test/ws"},
    };
    for (const Case& c : cases) EXPECT_EQ(OnlineSession::WithRoomHint(c.Url, c.Code), c.Expected) << c.Code;
}

TEST(OnlineServerUrl, DefaultIsASecureWebSocketAtWs) {
    const std::string& d = OnlineSession::DefaultServer;
    EXPECT_TRUE(d.starts_with("wss://")) << d;
    EXPECT_TRUE(d.ends_with("/ws")) << d;
    EXPECT_GT(d.size(), std::string("wss:///ws").size());
}

// ---- the online menu ----

class OnlineMenu : public ::testing::Test {
protected:
    // The ASSERT macros return from the function they stand in, so this must be void, and a
    // failure here leaves Open but not the test that called it.
    void Open(Client& c) {
        ASSERT_TRUE(c.Click("PLAY ONLINE"));
        ASSERT_EQ(c.GetMode(), Mode::Online);
    }
    // Belongs to the fixture, so it outlives the clients that the tests create as locals and is
    // already listening when they ask for its Url().
    ScriptedServer Server;
};

TEST_F(OnlineMenu, ElementsSitWhereTheLayoutPutsThem) {
    Client c({"-server", Server.Url()});
    Open(c);
    struct Case {
        const char* Text;
        Rect Where;
    };
    const Case cases[] = {
        {"PLAY ONLINE", {240, 24, 800, 60}},
        {"Your name", {295, 102, 160, 30}},
        {"Starter kit", {240, 158, 800, 30}},
        {"Create a game", {295, 358, 330, 64}},
        {"Room code", {655, 332, 330, 24}},
        {"Join", {815, 358, 170, 64}},
        {"Back", {540, 498, 200, 52}},
        // The empty fields say what goes in them, inside them.
        {"Type your name", {477, 94, 496, 48}},
        {"CODE", {667, 358, 126, 64}},
    };
    for (const Case& k : cases) {
        const DrawCommand* l = c.P.FindLabel(k.Text);
        ASSERT_NE(l, nullptr) << k.Text;
        EXPECT_EQ(l->Screen, k.Where) << k.Text;
    }
    EXPECT_EQ(c.P.FindLabel("PLAY ONLINE")->Style.FontSize, 44);
    EXPECT_EQ(c.P.FindLabel("Your name")->Style.FontSize, 20);
    // The create button is green, the join button blue (and dimmed until there is a code), Back white.
    EXPECT_EQ(BoxAt(c, {295, 358, 330, 64}), ButtonBox({0.4f, 0.9f, 0.5f, 1}));
    EXPECT_EQ(BoxAt(c, {815, 358, 170, 64}), ButtonBox({0.45f, 0.75f, 1, 1}).WithAlpha(0.5f));
    EXPECT_EQ(BoxAt(c, {540, 498, 200, 52}), ButtonBox({1, 1, 1, 1}));
    // A typed name takes its placeholder away.
    c.Type(NameField, "Ann");
    EXPECT_EQ(c.P.FindLabel("Type your name"), nullptr);
    EXPECT_NE(c.P.FindLabel("CODE"), nullptr);
    EXPECT_FALSE(Enabled(c, "Join"));
    EXPECT_TRUE(Enabled(c, "Create a game"));
}

// A blank name is asked for, on either button, and nothing goes out.
TEST_F(OnlineMenu, BlankNameAsksForANameAndSendsNothing) {
    for (const bool join : {false, true}) {
        Client c({"-server", Server.Url()}, [](TestPlatform& p) { p.SetSetting("name", "   "); });
        Open(c);
        EXPECT_EQ(c.G->Online().PlayerName, "   "); // the stored name fills the empty field
        if (join) c.Type(CodeField, "WXYZ");
        ASSERT_TRUE(c.Click(join ? "Join" : "Create a game"));
        EXPECT_EQ(c.G->Online().Status, "Type a name first.");
        EXPECT_FALSE(c.G->Online().Active());
        EXPECT_EQ(c.G->Online().Socket().State(), Status::Closed);
        EXPECT_NE(c.P.FindLabel("Type a name first."), nullptr);
        EXPECT_EQ(c.P.Settings().at("name"), "   "); // nothing connected, nothing stored
        // Once there is a name, the same press goes out with it.
        c.Type(NameField, "Kim");
        ASSERT_TRUE(c.Click(join ? "Join" : "Create a game"));
        ASSERT_TRUE(Server.Accept());
        const auto hello = Next(Server, c);
        ASSERT_TRUE(hello);
        EXPECT_EQ(hello->T, join ? "join" : "create");
        EXPECT_EQ(hello->Name, "Kim");
        EXPECT_EQ(hello->Want, "waiting"); // this client shows whom a tick waits for
        Server.Drop();
    }
}

TEST_F(OnlineMenu, TypedNameIsTrimmedSentAndRemembered) {
    Client c({"-server", Server.Url()});
    Open(c);
    // Outer spaces go and the inner one stays: "  Ann Lee " is sent and stored as "Ann Lee".
    c.Type(NameField, "  Ann Lee ");
    ASSERT_TRUE(c.Click("Ranger"));
    ASSERT_TRUE(c.Click("Create a game"));
    ASSERT_TRUE(Server.Accept());
    const auto hello = Next(Server, c);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->Name, "Ann Lee");
    EXPECT_EQ(hello->Kit, 1);
    EXPECT_EQ(c.P.Settings().at("name"), "Ann Lee");
}

TEST_F(OnlineMenu, CodeIsUpperCasedAndJoinWaitsForFourCharactersAfterTrimming) {
    Client c({"-server", Server.Url()}, Named);
    Open(c);
    c.Type(CodeField, " ab");
    EXPECT_EQ(c.G->Online().CodeInput, " AB");
    ASSERT_NE(c.P.FindLabel(" AB"), nullptr); // shown in upper case
    c.Type(CodeField, "c");
    EXPECT_EQ(c.G->Online().CodeInput, " ABC");
    EXPECT_FALSE(Enabled(c, "Join")); // four characters, three after trimming
    ASSERT_TRUE(c.Click("Join"));
    EXPECT_FALSE(c.G->Online().Active());

    c.P.Click(CodeField); // the press on Join took the focus away
    for (int i = 0; i < 4; ++i) c.P.KeyDown(KeyCode::Backspace);
    c.Frame();
    EXPECT_EQ(c.G->Online().CodeInput, "");
    c.Type(CodeField, "wxyz9"); // the field takes four
    EXPECT_EQ(c.G->Online().CodeInput, "WXYZ");
    EXPECT_TRUE(Enabled(c, "Join"));
    ASSERT_TRUE(c.Click("Join"));
    ASSERT_TRUE(Server.Accept());
    const auto hello = Next(Server, c);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->T, "join");
    EXPECT_EQ(hello->Code, "WXYZ");
    EXPECT_EQ(hello->Name, "Player");
    // The address names the room too, so the server can serve the connection beside it.
    EXPECT_EQ(Server.LastTarget(), "/ws?room=WXYZ");

    // The server's refusal is shown as it stands, and the menu works again.
    ASSERT_TRUE(Server.Write({R"({"t":"error","error":"No room with code WXYZ."})"}));
    ASSERT_TRUE(RunUntil({&c}, [&] { return c.G->Online().Status == "No room with code WXYZ."; }));
    EXPECT_EQ(c.GetMode(), Mode::Online);
    EXPECT_TRUE(Enabled(c, "Create a game"));
}

TEST_F(OnlineMenu, WhileConnectingOnlyTheNameTheKitAndBackWork) {
    Client c({"-server", Server.Url()}, Named);
    Open(c);
    ASSERT_TRUE(c.Click("Create a game"));
    ASSERT_TRUE(Server.AcceptSilently()); // the upgrade is never answered
    c.Frame();
    ASSERT_EQ(c.G->Online().Socket().State(), Status::Connecting);
    EXPECT_FALSE(Enabled(c, "Create a game"));
    EXPECT_FALSE(Enabled(c, "Join"));
    c.Type(CodeField, "abcd");
    EXPECT_EQ(c.G->Online().CodeInput, "");
    c.Type(NameField, "Zoe");
    EXPECT_EQ(c.G->Online().PlayerName, "PlayerZoe");
    c.ClickAt(RangerCard);
    EXPECT_EQ(c.G->Settings().Kit, Sim::StarterKit::Ranger);
    ASSERT_TRUE(c.Click("Back"));
    EXPECT_EQ(c.GetMode(), Mode::Setup);
    EXPECT_FALSE(c.G->Online().Active());
    EXPECT_EQ(c.G->Online().Socket().State(), Status::Closed);
}

TEST(OnlineMenuFailure, RefusedConnectionShowsTheReasonOnASmallerLineAndLogsIt) {
    const std::string url = "ws://127.0.0.1:" + std::to_string(ClosedPort()) + "/ws";
    Client c({"-server", url}, Named);
    ASSERT_TRUE(c.Click("PLAY ONLINE"));
    ASSERT_TRUE(c.Click("Create a game"));
    ASSERT_TRUE(RunUntil({&c}, [&] { return !c.G->Online().Connecting(); }));
    const std::string error = c.G->Online().Socket().LastError();
    ASSERT_FALSE(error.empty());
    EXPECT_EQ(c.G->Online().Status, "Couldn't reach the game server.\n<size=14>" + error + "</size>");
    ASSERT_FALSE(c.P.LogLines().empty());
    EXPECT_EQ(c.P.LogLines().back(), "[net] connect to " + url + " failed: " + error);
    c.Frame();
    EXPECT_TRUE(Enabled(c, "Create a game"));
    EXPECT_EQ(c.GetMode(), Mode::Online);
}

// ---- the lobby ----

class OnlineLobby : public ::testing::Test {
protected:
    // Opens the menu, creates a game and answers with the given lobby.
    void Enter(const NetMsg& lobby) {
        ASSERT_TRUE(C.Click("PLAY ONLINE"));
        ASSERT_TRUE(C.Click("Create a game"));
        ASSERT_TRUE(Server.Accept());
        ASSERT_TRUE(Next(Server, C));
        ASSERT_TRUE(Server.Write({Text(lobby)}));
        ASSERT_TRUE(RunUntil({&C}, [&] { return C.GetMode() == Mode::Lobby; }));
    }
    void Show(const NetMsg& lobby) {
        ASSERT_TRUE(Server.Write({Text(lobby)}));
        ASSERT_TRUE(RunUntil({&C}, [&] { return C.G->Online().Lobby() == lobby.Lobby; }));
        C.Frame();
    }
    ScriptedServer Server;
    Client C{{"-server", Server.Url()}, Named};
};

TEST_F(OnlineLobby, ElementsSitWhereTheLayoutPutsThem) {
    Enter(Lobby({"Ann", "Bob"}, 0, 0, 3, 1));
    struct Case {
        const char* Text;
        Rect Where;
    };
    const Case cases[] = {
        {"ROOM  ABCD", {240, 20, 800, 60}},
        {"Players (2)", {295, 122, 330, 26}},
        {"Ann  <color=#ffd966>host</color>  <color=#ffffff88>Warrior</color>  <color=#8fe388>ready</color>",
         {303, 154, 314, 28}},
        {"Bob  <color=#ffffff88>Ranger</color>  <color=#8fe388>ready</color>", {303, 186, 314, 28}},
        {"Copy link", {748, 82, 150, 32}},
        {"Remove a player", {825, 340, 160, 48}},
        {"Bots: 3   Clock: Normal", {655, 122, 330, 26}},
        {"-", {655, 154, 75, 48}},
        {"+", {738, 154, 75, 48}},
        {"Clock", {821, 154, 78, 48}},
        {"Level", {907, 154, 78, 48}},
        {"START", {655, 212, 330, 64}},
        {"You're the host: set the bots and start when everyone's in.", {655, 284, 330, 52}},
        {"Leave", {655, 340, 160, 48}},
        {"Starter kit", {240, 402, 800, 30}},
    };
    for (const Case& k : cases) {
        const DrawCommand* l = C.P.FindLabel(k.Text);
        ASSERT_NE(l, nullptr) << k.Text;
        EXPECT_EQ(l->Screen, k.Where) << k.Text;
    }
    EXPECT_EQ(BoxAt(C, {655, 212, 330, 64}), ButtonBox({0.4f, 0.9f, 0.5f, 1}));
    EXPECT_EQ(BoxAt(C, {655, 340, 160, 48}), ButtonBox({1, 1, 1, 1}));
    EXPECT_EQ(C.P.FindLabel("ROOM  ABCD")->Style.FontSize, 44);
    // Without a page the link is the command line that opens the room's join screen.
    const DrawCommand* link = C.P.FindLabel("tinderbrisk -join ABCD -server " + Server.Url());
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->Screen, (Rect{240, 82, 500, 32}));
    EXPECT_EQ(C.P.FindLabel("Share"), nullptr); // no share sheet on this host
    // The link's QR code, right of the lobby, four pixels a module with its quiet zone.
    const DrawCommand* qr = nullptr;
    for (const DrawCommand& d : C.P.Commands())
        if (d.Kind == DrawKind::Quad && d.Texture != 0 && d.Screen.X >= 1040) qr = &d;
    ASSERT_NE(qr, nullptr);
    EXPECT_EQ(qr->Screen.X, 1056);
    EXPECT_EQ(qr->Screen.Y, 122);
    EXPECT_EQ(qr->Screen.Width, qr->Screen.Height);
    // Its texture is the encoder's code of the link, a light module of quiet zone around it.
    const std::optional<QrModules> code = EncodeQr(link->Text);
    ASSERT_TRUE(code);
    const int n = code->Size + 2 * QrQuietZone;
    EXPECT_EQ(qr->Screen.Width, static_cast<float>(n * 4));
    const std::vector<std::uint8_t> pixels = C.P.TexturePixels(qr->Texture);
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(n * n * 4));
    int wrong = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const bool dark = pixels[static_cast<std::size_t>(((n - 1 - y) * n + x) * 4)] < 128; // bottom row first
            wrong += dark != code->At(x - QrQuietZone, y - QrQuietZone);
        }
    EXPECT_EQ(wrong, 0);
    // The receiver's own row is filled.
    bool ownRow = false;
    for (const DrawCommand* q : C.P.Quads())
        ownRow = ownRow || (q->Screen == Rect{295, 152, 330, 30} && q->Color == Color{0.2f, 0.35f, 0.45f, 1});
    EXPECT_TRUE(ownRow);
    // Eight seats push the kit picker below the last row: 152 + 7 * 32 + 30 + 6.
    Show(Lobby({"A", "B", "C", "D", "E", "F", "G", "H"}, 7, 0, 0, 0));
    EXPECT_EQ(C.P.FindLabel("Starter kit")->Screen.Y, 412);
    EXPECT_EQ(C.P.FindLabel("Bots: 0   Clock: Relaxed")->Screen.Y, 122);
}

TEST_F(OnlineLobby, SettingsLineShowsTheFreeSeatsAndTheHostSendsClampedSettings) {
    // Six of eight seats are taken, so the line shows 2 bots although the setting is 7.
    Enter(Lobby({"A", "B", "C", "D", "E", "F"}, 0, 0, 7, 1));
    EXPECT_NE(C.P.FindLabel("Bots: 2   Clock: Normal"), nullptr);
    ASSERT_TRUE(C.Click("+"));
    auto sent = Next(Server, C);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->T, "settings");
    // The button works on the setting, not on the number shown: 7 + 1 is held at 7, whereas
    // counting from the visible 2 would have sent 3. The clock goes along unchanged because a
    // settings message carries both values.
    EXPECT_EQ(sent->Settings, (Sim::Net::SettingsDto{7, 1}));

    Show(Lobby({"A", "B"}, 0, 0, 0, 2));
    EXPECT_NE(C.P.FindLabel("Bots: 0   Clock: Fast"), nullptr);
    ASSERT_TRUE(C.Click("-"));
    sent = Next(Server, C);
    ASSERT_TRUE(sent);
    // The lower end is held too: 0 - 1 stays 0.
    EXPECT_EQ(sent->Settings, (Sim::Net::SettingsDto{0, 2}));
    ASSERT_TRUE(C.Click("Clock"));
    sent = Next(Server, C);
    ASSERT_TRUE(sent);
    // The clock goes round instead of stopping at the end: after 2 (Fast) comes 0 (Relaxed).
    EXPECT_EQ(sent->Settings, (Sim::Net::SettingsDto{0, 0}));
    ASSERT_TRUE(C.Click("START"));
    sent = Next(Server, C);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->T, "start");

    // A clock code outside the table shows its nearest name.
    Show(Lobby({"A"}, 0, 0, 1, 9));
    EXPECT_NE(C.P.FindLabel("Bots: 1   Clock: Fast"), nullptr);
}

TEST_F(OnlineLobby, TheHostCyclesTheBotsLevelAndTheLineNamesALevelOtherThanNormal) {
    Enter(Lobby({"A", "B"}, 0, 0, 3, 1));
    EXPECT_NE(C.P.FindLabel("Bots: 3   Clock: Normal"), nullptr) << "Normal as it always was";
    // Normal, Hard, Easy, Normal: each press sends the next level with the rest as the lobby has it.
    const char* const levels[] = {"hard", "easy", ""};
    const char* const lines[] = {"Bots: 3 Hard   Clock: Normal", "Bots: 3 Easy   Clock: Normal",
                                 "Bots: 3   Clock: Normal"};
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(C.Click("Level"));
        const auto sent = Next(Server, C);
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->Settings, (Sim::Net::SettingsDto{3, 1, levels[i]})) << i;
        NetMsg lobby = Lobby({"A", "B"}, 0, 0, 3, 1);
        lobby.Lobby.Settings.Level = levels[i];
        Show(lobby);
        EXPECT_NE(C.P.FindLabel(lines[i]), nullptr) << lines[i];
    }
    // The other settings keep the level.
    NetMsg hard = Lobby({"A", "B"}, 0, 0, 3, 1);
    hard.Lobby.Settings.Level = "hard";
    Show(hard);
    ASSERT_TRUE(C.Click("Clock"));
    const auto sent = Next(Server, C);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->Settings, (Sim::Net::SettingsDto{3, 2, "hard"}));
}

TEST_F(OnlineLobby, OnlyTheHostOutsideAMatchMaySetAndStart) {
    Enter(Lobby({"Ann", "Bob"}, 1, 0, 3, 1));
    EXPECT_NE(C.P.FindLabel("Waiting for the host to start."), nullptr);
    for (const char* b : {"-", "+", "Clock", "START"}) {
        EXPECT_FALSE(Enabled(C, b)) << b;
        ASSERT_TRUE(C.Click(b));
    }
    EXPECT_FALSE(Next(Server, C, 300ms)); // nothing was sent

    Show(Lobby({"Ann", "Bob"}, 0, 0, 3, 1, true));
    EXPECT_NE(C.P.FindLabel("Match in progress"), nullptr);
    EXPECT_NE(C.P.FindLabel("A match is running. You'll be in the next one."), nullptr);
    EXPECT_FALSE(Enabled(C, "+"));
    // The kit picker is off while a match runs, and on again after it.
    C.ClickAt({RangerCard.X, 402 + 36 + 60});
    EXPECT_EQ(C.G->Settings().Kit, Sim::StarterKit::Warrior);
    Show(Lobby({"Ann", "Bob"}, 0, 0, 3, 1, false));
    C.ClickAt({RangerCard.X, 402 + 36 + 60});
    EXPECT_EQ(C.G->Settings().Kit, Sim::StarterKit::Ranger);
    const auto sent = Next(Server, C);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->T, "kit");
    EXPECT_EQ(sent->Kit, 1);
}

TEST_F(OnlineLobby, ASeatNameCannotOpenATag) {
    Enter(Lobby({"<b>Ann", "Bob"}, 1, 0, 3, 1));
    const DrawCommand* row = C.P.FindLabelContaining("Ann");
    ASSERT_NE(row, nullptr);
    // The name must neither appear with its tag in the text nor, as checked below, have the tag
    // take effect as bold type.
    EXPECT_EQ(row->Text.find("<b>"), std::string::npos);
    ASSERT_FALSE(row->Runs.empty());
    EXPECT_FALSE(row->Runs.front().Bold);
}

TEST_F(OnlineLobby, NamesInTheMatchCannotOpenTagsEither) {
    Enter(Lobby({"Ann", "Bob"}, 0, 0, 3, 1));
    Match m;
    NetMsg state = m.State(2, {"<size=90>Eve hit Ann for 3"}, {});
    for (auto& u : state.State.Units)
        if (u.Id != m.Me->Id) u.Name = "<b>Eve";
    state.State.Winner = "<color=#ff0000>Eve";
    ASSERT_TRUE(Server.Write({Text(m.Start()), Text(state)}));
    ASSERT_TRUE(RunUntil({&C}, [&] { return C.GetMode() == Mode::Playing; }));
    ASSERT_EQ(C.G->Match().Log.size(), 1u);
    EXPECT_EQ(C.G->Match().Log[0].find('<'), std::string::npos);
    for (const auto& u : C.G->Match().World.get()->Units) EXPECT_EQ(u->Name.find('<'), std::string::npos) << u->Name;
    C.Frame();
    EXPECT_NE(C.G->Match().Log[0].find("Eve hit Ann for 3"), std::string::npos); // the shared text stays
    // The player (Ann) reads their own name as "you".
    const DrawCommand* line = C.P.FindLabelContaining("Eve hit you");
    ASSERT_NE(line, nullptr);
    ASSERT_FALSE(line->Runs.empty());
    EXPECT_EQ(line->Runs.front().PixelSize, line->Style.FontSize);
}

TEST_F(OnlineLobby, LeaveReturnsToSetupAndDropsTheRoom) {
    Enter(Lobby({"Ann"}, 0, 0, 3, 1));
    ASSERT_TRUE(C.Click("Leave"));
    EXPECT_EQ(C.GetMode(), Mode::Setup);
    EXPECT_FALSE(C.G->Online().Active());
    EXPECT_FALSE(C.G->Online().Lobby());
    EXPECT_FALSE(C.G->Online().RoomCode());
    EXPECT_EQ(C.G->Online().Socket().State(), Status::Closed);
}

// ---- the match messages ----

TEST_F(OnlineLobby, StartAndFirstStateInOneFrameGoStraightToPlaying) {
    Enter(Lobby({"Ann", "Bob"}, 0, 0, 3, 1));
    Match m;
    ASSERT_TRUE(WriteAndLetArrive(Server, C, {Text(m.Start()), Text(m.State(0, {"go"}, {}))}));
    C.Frame();
    EXPECT_EQ(C.GetMode(), Mode::Playing);
    ASSERT_NE(C.G->Match().Me, nullptr);
    EXPECT_EQ(C.G->Match().Me->Id, m.Me->Id);
    EXPECT_EQ(C.G->Match().OnlineHeroes, 5); // two seats and three bots
    EXPECT_FLOAT_EQ(C.G->Match().PlanTotal, 2.5f);
}

TEST_F(OnlineLobby, AStateBeforeAnyStartIsIgnored) {
    Enter(Lobby({"Ann"}, 0, 0, 3, 1));
    Match m;
    ASSERT_TRUE(WriteAndLetArrive(Server, C, {Text(m.State(0, {"x"}, {}))}));
    C.Frame();
    EXPECT_EQ(C.GetMode(), Mode::Lobby);
    EXPECT_EQ(C.G->Match().World.get(), nullptr);
}

TEST_F(OnlineLobby, TwoStatesInOneFrameApplyInOrderAndTheLogKeepsFiveLines) {
    Enter(Lobby({"Ann", "Bob"}, 0, 0, 3, 1));
    Match m;
    const Sim::Net::HitDto first{1, 1, 2, 2, 5, true, false};
    const Sim::Net::HitDto second{3, 3, 3, 3, 2, false, true};
    ASSERT_TRUE(WriteAndLetArrive(Server, C,
                                  {Text(m.Start()), Text(m.State(4, {"log a", "log b", "log c"}, {first})),
                                   Text(m.State(5, {"log d", "log e", "log f"}, {second, second}))}));
    C.Frame();
    EXPECT_EQ(C.GetMode(), Mode::Playing);
    EXPECT_EQ(C.G->Match().World.get()->Tick, 5);
    EXPECT_EQ(C.G->Match().Log, (std::vector<std::string>{"log b", "log c", "log d", "log e", "log f"}));
    const std::vector<HitFx> hits = C.G->Match().Hits;
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0], (HitFx{{3, 3}, {3, 3}, 2, false, true}));
    EXPECT_FLOAT_EQ(C.G->Match().HitT, 0);
    EXPECT_NE(C.P.FindLabel("log f"), nullptr);
    EXPECT_EQ(C.P.FindLabel("log a"), nullptr);
}

// During a match a lobby that shows another seat's connection gone, then back, puts both in the log;
// the player's own seat, and a lobby that changes nothing of it, put nothing there.
TEST_F(OnlineLobby, AnotherSeatsLostConnectionAndItsReturnGoToTheMatchLog) {
    Enter(Lobby({"Ann", "Bob", "Cy"}, 0, 0, 1, 1));
    Match m;
    ASSERT_TRUE(Server.Write({Text(m.Start()), Text(m.State(3, {}, {}))}));
    ASSERT_TRUE(RunUntil({&C}, [&] { return C.GetMode() == Mode::Playing; }));
    const auto show = [&](std::vector<bool> connected) {
        NetMsg lobby = Lobby({"Ann", "Bob", "Cy"}, 0, 0, 1, 1, true);
        for (std::size_t i = 0; i < connected.size(); ++i) lobby.Lobby.Players[i].Connected = connected[i];
        ASSERT_TRUE(Server.Write({Text(lobby)}));
        ASSERT_TRUE(RunUntil({&C}, [&] { return C.G->Online().Lobby() == lobby.Lobby; }));
        C.Frame();
    };
    show({true, false, true});
    EXPECT_EQ(C.G->Match().Log, (std::vector<std::string>{"Bob lost the connection"}));
    EXPECT_NE(C.P.FindLabelContaining("Bob lost the connection"), nullptr);
    show({true, false, true}); // the same again: nothing new
    show({false, true, true}); // Ann is this player: not told of itself
    EXPECT_EQ(C.G->Match().Log, (std::vector<std::string>{"Bob lost the connection", "Bob is back"}));
    show({false, true, false});
    EXPECT_EQ(C.G->Match().Log.back(), "Cy lost the connection");
}

// Once ready, the phase line says whom the tick waits for, as the server tells it; the next state
// starts a tick that waits for everyone again.
TEST_F(OnlineLobby, AReadyPlayerSeesWhomTheTickWaitsFor) {
    Enter(Lobby({"Ann", "Bob", "Cy"}, 0, 0, 1, 1));
    Match m;
    ASSERT_TRUE(Server.Write({Text(m.Start()), Text(m.State(3, {}, {}))}));
    ASSERT_TRUE(RunUntil({&C}, [&] { return C.GetMode() == Mode::Playing; }));
    C.Frame();
    NetMsg waiting;
    waiting.T = "waiting";
    waiting.Names = {"Bob", "<b>Cy"};
    // Not ready yet: the line is the phase as ever, whatever the server says.
    ASSERT_TRUE(WriteAndLetArrive(Server, C, {Text(waiting)}));
    C.Frame();
    EXPECT_EQ(C.P.FindLabelContaining("Waiting for"), nullptr);
    C.Key(KeyCode::Space);
    ASSERT_TRUE(C.G->Match().ReadyNow);
    ASSERT_TRUE(Server.Write({Text(waiting)}));
    ASSERT_TRUE(RunUntil({&C}, [&] { return C.P.FindLabelContaining("Waiting for") != nullptr; }));
    const DrawCommand* line = C.P.FindLabelContaining("Waiting for");
    EXPECT_NE(line->Text.find("Waiting for Bob, \xE2\x80\xB9"
                              "b>Cy"),
              std::string::npos)
        << line->Text;
    ASSERT_TRUE(Server.Write({Text(m.State(4, {}, {}))}));
    ASSERT_TRUE(RunUntil({&C}, [&] { return C.G->Match().World.get()->Tick == 4; }));
    C.Frame();
    EXPECT_EQ(C.P.FindLabelContaining("Waiting for"), nullptr);
}

TEST_F(OnlineLobby, PlanChangesSendTheWholeCommandWhileTheHeroLives) {
    Enter(Lobby({"Ann", "Bob"}, 0, 0, 3, 1));
    Match m;
    ASSERT_TRUE(Server.Write({Text(m.Start()), Text(m.State(7, {}, {}))}));
    ASSERT_TRUE(RunUntil({&C}, [&] { return C.GetMode() == Mode::Playing; }));
    C.Frame();
    // A click on the map a few cells right of the hero sets the waypoint and sends it.
    C.ClickAt({4 + 25.6f * 15.5f, 4 + 25.6f * 12.5f});
    auto sent = Next(Server, C);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->T, "cmd");
    EXPECT_EQ(sent->Cmd.Tick, 7);
    EXPECT_TRUE(sent->Cmd.SetWaypoint);
    EXPECT_FALSE(sent->Cmd.Ready);
    C.Key(KeyCode::K);
    sent = Next(Server, C);
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->Cmd.SetWaypoint); // the whole command again
    EXPECT_EQ(sent->Cmd.Stance, static_cast<int32_t>(Sim::Stance::Kite));
    C.Key(KeyCode::Space);
    sent = Next(Server, C);
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->Cmd.Ready);
    EXPECT_NE(C.P.FindLabel("Ready! [Space]"), nullptr);

    // A dead hero's plan stays local.
    NetMsg dead = m.State(8, {}, {});
    dead.State.Me.Alive = false;
    dead.State.Me.Hp = 0;
    for (auto& u : dead.State.Units)
        if (u.Id == m.Me->Id) u.Alive = false, u.Hp = 0;
    ASSERT_TRUE(Server.Write({Text(dead)}));
    ASSERT_TRUE(RunUntil({&C}, [&] { return C.G->Match().World.get()->Tick == 8; }));
    C.Key(KeyCode::H);
    C.Key(KeyCode::Space);
    EXPECT_FALSE(Next(Server, C, 300ms));
}

TEST_F(OnlineLobby, TheLastStateEndsTheMatchAndBackToLobbyShowsTheRoom) {
    Enter(Lobby({"Ann", "Bob"}, 0, 0, 3, 1));
    Match m;
    ASSERT_TRUE(Server.Write({Text(m.Start()), Text(m.State(3, {}, {}, true))}));
    ASSERT_TRUE(RunUntil({&C}, [&] { return C.GetMode() == Mode::Over; }));
    C.Frame();
    ASSERT_NE(C.P.FindLabel("Leave"), nullptr);
    ASSERT_TRUE(C.Click("Back to lobby"));
    EXPECT_EQ(C.GetMode(), Mode::Lobby);
    EXPECT_NE(C.P.FindLabel("ROOM  ABCD"), nullptr);
}

TEST_F(OnlineLobby, ANewMatchStartingUnderTheEndPanelWaitsInTheLobbyForItsFirstState) {
    Enter(Lobby({"Ann", "Bob"}, 0, 0, 3, 1));
    Match m;
    ASSERT_TRUE(Server.Write({Text(m.Start()), Text(m.State(3, {}, {}, true))}));
    ASSERT_TRUE(RunUntil({&C}, [&] { return C.GetMode() == Mode::Over; }));
    ASSERT_TRUE(Server.Write({Text(m.Start())}));
    ASSERT_TRUE(RunUntil({&C}, [&] { return C.G->Match().Me == nullptr; }));
    for (int i = 0; i < 3; ++i) C.Frame(); // no hero to draw yet: the room is shown
    EXPECT_EQ(C.GetMode(), Mode::Lobby);
    EXPECT_NE(C.P.FindLabel("ROOM  ABCD"), nullptr);
    ASSERT_TRUE(Server.Write({Text(m.State(0, {}, {}))}));
    ASSERT_TRUE(RunUntil({&C}, [&] { return C.GetMode() == Mode::Playing; }));
    C.Frame();
    EXPECT_NE(C.P.FindLabel("Ready [Space]"), nullptr);
}

// ---- reconnection ----

TEST_F(OnlineLobby, ALostConnectionRejoinsTheRoomUnderTheSeatNameEveryThreeSeconds) {
    Enter(Lobby({"Ann", "Ann 2"}, 1, 0, 3, 1));
    const double lostAt = C.P.UnscaledTime();
    Server.Drop();
    // The first rejoin goes out at once, under the name the server gave the seat.
    ASSERT_TRUE(AcceptWhileRunning(Server, C));
    auto hello = Next(Server, C);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->T, "join");
    EXPECT_EQ(hello->Code, "ABCD");
    EXPECT_EQ(hello->Name, "Ann 2");
    EXPECT_LT(C.P.UnscaledTime() - lostAt, 2.5);

    Server.Drop();
    ASSERT_TRUE(RunUntil({&C}, [&] { return C.G->Online().Status == "Connection lost - reconnecting..."; }));
    EXPECT_EQ(C.GetMode(), Mode::Lobby); // the last view stays on screen
    const double secondLost = C.P.UnscaledTime();
    ASSERT_TRUE(AcceptWhileRunning(Server, C, 6s));
    const double retried = C.P.UnscaledTime();
    hello = Next(Server, C);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->T, "join");
    // The second attempt waited for the three seconds since the first one started.
    EXPECT_GE(retried - lostAt, 2.9);
    EXPECT_LT(retried - secondLost, 3.5);
    ASSERT_TRUE(Server.Write({Text(Lobby({"Ann", "Ann 2"}, 1, 0, 3, 1))}));
    ASSERT_TRUE(RunUntil({&C}, [&] { return C.G->Online().Status.empty(); }));
}

// ---- seat tokens ----

// The stored seat record: code, token, ticks, name.
std::vector<std::string> StoredSeat(const Client& c) {
    const auto it = c.P.Settings().find("room");
    // A missing record and an empty one both count as no seat. Leaving a room writes the empty
    // one.
    if (it == c.P.Settings().end() || it->second.empty()) return {};
    std::vector<std::string> parts;
    std::size_t from = 0;
    // Splits at tabs and keeps empty pieces, so a record without a token still has four parts:
    // "WXYZ", "", the ticks and "Ann". The piece after the last tab ends the loop.
    for (;;) {
        const std::size_t tab = it->second.find('\t', from);
        parts.push_back(it->second.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos) return parts;
        from = tab + 1;
    }
}

TEST_F(OnlineLobby, TheSeatTokenIsKeptWithTheCodeAndGoesWithEveryRejoin) {
    NetMsg first = Lobby({"Ann", "Ann 2"}, 1, 0, 3, 1);
    first.Lobby.Token = "0123456789abcdef0123456789abcdef";
    Enter(first);
    // Shown back at once on the same connection, so the server guards the seat from the first drop on.
    const auto shown = Next(Server, C);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->T, "join");
    EXPECT_EQ(shown->Code, "ABCD");
    EXPECT_EQ(shown->Name, "Ann 2");
    EXPECT_EQ(shown->Token, first.Lobby.Token);
    const std::string now = std::to_string(C.P.LocalNowTicks());
    EXPECT_EQ(StoredSeat(C), (std::vector<std::string>{"ABCD", first.Lobby.Token, now, "Ann 2"}));
    // Later lobbies carry no token and change nothing of it.
    Show(Lobby({"Ann", "Ann 2", "Cy"}, 1, 0, 3, 1));
    EXPECT_EQ(StoredSeat(C).at(1), first.Lobby.Token);

    Server.Drop();
    ASSERT_TRUE(AcceptWhileRunning(Server, C));
    const auto hello = Next(Server, C);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->T, "join");
    EXPECT_EQ(hello->Code, "ABCD");
    EXPECT_EQ(hello->Name, "Ann 2");
    EXPECT_EQ(hello->Token, first.Lobby.Token);
    // The rejoin's lobby has no token either: the one kept is still the one that gets the seat back.
    ASSERT_TRUE(Server.Write({Text(Lobby({"Ann", "Ann 2"}, 1, 0, 3, 1))}));
    ASSERT_TRUE(RunUntil({&C}, [&] { return C.G->Online().Status.empty(); }));
    EXPECT_EQ(StoredSeat(C).at(1), first.Lobby.Token);
    // A seat left on purpose is forgotten.
    C.Frame();
    ASSERT_TRUE(C.Click("Leave"));
    EXPECT_EQ(C.P.Settings().at("room"), "");
}

TEST_F(OnlineLobby, AnotherRoomsLobbyWithoutATokenDropsTheOldToken) {
    NetMsg first = Lobby({"Ann"}, 0, 0, 3, 1);
    first.Lobby.Token = "feedfeedfeedfeedfeedfeedfeedfeed";
    Enter(first);
    // The code decides whom a token belongs to. The same lobby under ABCD would keep the token;
    // under WXYZ it must go, or the next rejoin would present it to a different room.
    Show(Lobby({"Ann"}, 0, 0, 3, 1, false, "WXYZ"));
    EXPECT_EQ(StoredSeat(C), (std::vector<std::string>{"WXYZ", "", std::to_string(C.P.LocalNowTicks()), "Ann"}));
    Server.Drop();
    ASSERT_TRUE(AcceptWhileRunning(Server, C));
    const auto hello = Next(Server, C);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->Code, "WXYZ");
    EXPECT_EQ(hello->Token, "");
}

TEST_F(OnlineMenu, ARememberedSeatUnderAnHourOldIsOfferedForARejoin) {
    constexpr std::int64_t Minute = 600'000'000;
    struct Case {
        std::int64_t Age;
        bool Offered;
    };
    for (const Case& k : {Case{59 * Minute, true}, Case{61 * Minute, false}, Case{-61 * Minute, false}}) {
        Client c({"-server", Server.Url()});
        c.P.SetSetting("room", "WXYZ\tabc123\t" + std::to_string(c.P.LocalNowTicks() - k.Age) + "\tBob 2");
        Open(c);
        EXPECT_EQ(c.P.FindLabel("Rejoin WXYZ") != nullptr, k.Offered) << k.Age / Minute;
        if (!k.Offered) continue;
        EXPECT_EQ(c.P.FindLabel("Rejoin WXYZ")->Screen, (Rect{295, 498, 230, 52}));
        EXPECT_TRUE(Enabled(c, "Rejoin WXYZ"));
        c.Type(NameField, "Someone");
        ASSERT_TRUE(c.Click("Rejoin WXYZ"));
        c.Frame();
        EXPECT_FALSE(Enabled(c, "Rejoin WXYZ")) << "not while connecting";
        ASSERT_TRUE(Server.Accept());
        const auto hello = Next(Server, c);
        ASSERT_TRUE(hello);
        EXPECT_EQ(hello->T, "join");
        EXPECT_EQ(hello->Code, "WXYZ");
        EXPECT_EQ(hello->Name, "Bob 2"); // the seat's name, not the one in the field
        EXPECT_EQ(hello->Token, "abc123");
        Server.Drop();
    }
    // Unreadable records offer nothing.
    for (const char* bad : {"WXYZ", "WXYZ\tabc\tsoon\tBob", "\tabc\t0\tBob", "WXYZ\tabc\t1\t2\t3"}) {
        Client c({"-server", Server.Url()});
        c.P.SetSetting("room", bad);
        Open(c);
        EXPECT_EQ(c.P.FindLabelContaining("Rejoin"), nullptr) << bad;
    }
}

TEST_F(OnlineMenu, TypingTheRememberedCodeSendsItsTokenAndAnotherCodeDoesNot) {
    for (const char* typed : {"WXYZ", "QRST"}) {
        Client c({"-server", Server.Url()}, Named);
        c.P.SetSetting("room", "WXYZ\tabc123\t" + std::to_string(c.P.LocalNowTicks()) + "\tBob");
        Open(c);
        c.Type(CodeField, typed);
        ASSERT_TRUE(c.Click("Join"));
        ASSERT_TRUE(Server.Accept());
        const auto hello = Next(Server, c);
        ASSERT_TRUE(hello);
        EXPECT_EQ(hello->Code, typed);
        EXPECT_EQ(hello->Token, std::string(typed) == "WXYZ" ? "abc123" : "");
        Server.Drop();
    }
}

TEST_F(OnlineLobby, ADropInAMatchSaysReconnectingOnTheMatchScreenThenBackOnline) {
    Enter(Lobby({"Ann", "Bob"}, 0, 0, 3, 1));
    Match m;
    ASSERT_TRUE(Server.Write({Text(m.Start()), Text(m.State(2, {}, {}))}));
    ASSERT_TRUE(RunUntil({&C}, [&] { return C.GetMode() == Mode::Playing; }));
    C.Frame();
    EXPECT_EQ(C.P.FindLabelContaining("Reconnecting"), nullptr);
    EXPECT_EQ(C.P.FindLabel("Back online"), nullptr);

    Server.Drop();
    ASSERT_TRUE(RunUntil({&C}, [&] { return C.P.FindLabel("Reconnecting\u2026") != nullptr; }));
    EXPECT_EQ(C.GetMode(), Mode::Playing); // over the last view of the match
    ASSERT_TRUE(AcceptWhileRunning(Server, C));
    const auto hello = Next(Server, C);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->T, "join");
    // After a rejoin the server sends the room, the match and its current state again. The start
    // discards the old view, and the state after it in the same write brings the new one.
    ASSERT_TRUE(Server.Write({Text(Lobby({"Ann", "Bob"}, 0, 0, 3, 1)), Text(m.Start()), Text(m.State(3, {}, {}))}));
    ASSERT_TRUE(RunUntil({&C}, [&] { return C.P.FindLabel("Back online") != nullptr; }));
    EXPECT_EQ(C.GetMode(), Mode::Playing);
    EXPECT_EQ(C.P.FindLabelContaining("Reconnecting"), nullptr);
}

// ---- the connection check ----

bool Logged(const Client& c, std::string_view start) {
    const auto& lines = c.P.LogLines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
}

// In a match the client pings every four seconds. A server that never answered one is not judged by
// its silence; once it has, three seconds without a word after the page came back, or ten at any
// time, close the link, and the seat is rejoined on a new one.
TEST_F(OnlineLobby, PingsGoEveryFourSecondsAndASilentLinkIsReopenedOnceTheServerAnswers) {
    Enter(Lobby({"Ann", "Bob"}, 0, 0, 3, 1));
    Match m;
    ASSERT_TRUE(Server.Write({Text(m.Start()), Text(m.State(2, {}, {}))}));
    ASSERT_TRUE(RunUntil({&C}, [&] { return C.GetMode() == Mode::Playing; }));
    EXPECT_FALSE(Server.Read(100ms)) << "no ping at the start of the match";
    C.FrameAfter(OnlineSession::PingSeconds + 0.1f);
    auto ping = Next(Server, C);
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->T, "ping");

    // Unanswered, even a long silence (and the late frame's ping) leaves the link alone.
    C.FrameAfter(OnlineSession::SilenceSeconds + 1);
    ping = Next(Server, C);
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->T, "ping");
    C.FrameAfter(1);
    EXPECT_EQ(C.G->Online().Socket().State(), Status::Open);

    ASSERT_TRUE(Server.Write({R"({"t":"pong"})"}));
    ASSERT_TRUE(RunUntil({&C}, [&] { return Logged(C, "[net] the server answers pings"); }));

    // Back in the foreground: a ping at once, and three seconds for anything to come.
    C.P.Resume();
    ping = Next(Server, C, 500ms);
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->T, "ping");
    // (in steps shorter than a late frame, which would count as coming back again)
    for (float step : {1.0f, 1.0f, 0.5f}) C.FrameAfter(step);
    EXPECT_EQ(C.G->Online().Socket().State(), Status::Open);
    C.FrameAfter(0.6f);
    EXPECT_TRUE(Logged(C, "[net] no answer 3 s after coming back: reopening the connection"));
    ASSERT_TRUE(AcceptWhileRunning(Server, C));
    auto hello = Next(Server, C);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->T, "join");
    EXPECT_EQ(hello->Code, "ABCD");

    // Back in the match: a state now and then keeps the link, ten seconds of nothing ends it.
    ASSERT_TRUE(Server.Write({Text(Lobby({"Ann", "Bob"}, 0, 0, 3, 1)), Text(m.Start()), Text(m.State(3, {}, {}))}));
    ASSERT_TRUE(RunUntil({&C}, [&] { return C.GetMode() == Mode::Playing; }));
    for (int i = 0; i < 3; ++i) {
        C.FrameAfter(OnlineSession::SilenceSeconds - 4);
        ASSERT_TRUE(WriteAndLetArrive(Server, C, {Text(m.State(3, {}, {}))}));
        C.Frame();
    }
    ASSERT_EQ(C.G->Online().Socket().State(), Status::Open);
    for (int i = 0; i < 9; ++i) C.FrameAfter(OnlineSession::SilenceSeconds / 10 + 0.01f);
    EXPECT_FALSE(Logged(C, "[net] nothing from the server"));
    for (int i = 0; i < 2; ++i) C.FrameAfter(OnlineSession::SilenceSeconds / 10 + 0.01f);
    EXPECT_TRUE(Logged(C, "[net] nothing from the server for 10 s: reopening the connection"));
    ASSERT_TRUE(AcceptWhileRunning(Server, C));
    hello = Next(Server, C);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->T, "join");
}

} // namespace
} // namespace Tinderbrisk::Prototype
