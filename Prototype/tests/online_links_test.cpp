// A room's link and what it opens: the join screen (from the page's address or "-join CODE"), a
// link of the wrong shape, the lobby's copy button and its fallback, the seat offered back on the
// first screen, and a seat the host removed. Against a scripted WebSocket peer on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Prototype/Links.h"
#include "Prototype/tests/TestClient.h"
#include "Prototype/tests/online_support.h"

namespace Tinderbrisk::Prototype {
namespace {

using namespace std::chrono_literals;
using namespace Testing;
using Sim::Net::NetMsg;
using Status = Net::NetSocket::Status;

// Works out to (725, 118), the point Type is aimed at to reach the name field. It repeats the
// screen's layout by hand, so moving that field means changing these sums too.
constexpr Vec2 NameField{640 - 175 + 260, 24 + 70 + 24};

// Waits for the client's next message by running the client and the server's reads in turn on one
// thread. A frame comes before each read, so a press made just before the call gets its chance to
// go out. Each call takes one message off the connection, so tests must call it once per message
// they expect, in order. Gives nullopt when the limit passes without any text.
std::optional<NetMsg> Next(ScriptedServer& server, Client& c, std::chrono::milliseconds limit = 3s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        c.Frame();
        // The short read keeps frames coming while nothing has arrived; one long read would hold
        // up the client that has to send.
        if (auto text = server.Read(5ms)) return Sim::Net::Parse(*text);
    }
    return std::nullopt;
}

// Builds the lobby message the scripted server sends. The index `you` counts from 0 into `names`,
// and the first name is the host's seat: LobbyOf({"Ann", "Kim"}, 1) makes the client Kim, a guest
// in Ann's room, while index 0 makes it the host.
NetMsg LobbyOf(std::vector<std::string> names, int32_t you, std::string code = "TUZZ", std::string token = {}) {
    NetMsg m;
    m.T = "lobby";
    m.Lobby.Code = std::move(code);
    m.Lobby.You = you;
    m.Lobby.Token = std::move(token);
    for (std::size_t i = 0; i < names.size(); ++i) m.Lobby.Players.push_back({names[i], 0, i == 0, true});
    return m;
}

class RoomLink : public ::testing::Test {
protected:
    // A page at this address, the server beside it named as a page's "server=" would.
    Client Opened(const std::string& query, const std::string& name = "Kim") {
        // The address and name are set in the callback because the client must find them while it
        // is being built: tests check the mode right after construction, before running any frame.
        // An empty name leaves the setting unset, as for a first-time player.
        return Client({"-server", Server.Url()}, [query, name](TestPlatform& p) {
            p.SetPageAddress("http://127.0.0.1:8080/" + query);
            if (!name.empty()) p.SetSetting("name", name);
        });
    }
    // A fresh server for each test, since gtest builds the fixture anew. It outlives the clients,
    // which are locals of the test bodies.
    ScriptedServer Server;
};

// The lower-case "tuzz" in the link must come out as TUZZ both on the screen and in the message
// sent.
TEST_F(RoomLink, OpensTheJoinScreenAndTheQueryGoesSoAReloadRejoinsInstead) {
    Client c = Opened("?room=tuzz");
    EXPECT_EQ(c.GetMode(), Mode::Online);
    EXPECT_NE(c.P.FindLabel("JOIN ROOM  TUZZ"), nullptr);
    EXPECT_EQ(c.P.PageAddress(), "http://127.0.0.1:8080/");
    EXPECT_EQ(c.G->Online().PlayerName, "Kim"); // the stored name filled in
    EXPECT_EQ(c.P.FindLabel("Create a game"), nullptr);
    EXPECT_FALSE(c.G->Online().Active()); // nothing sent before the player says so
    ASSERT_TRUE(c.Click("Join"));
    ASSERT_TRUE(Server.Accept());
    const auto hello = Next(Server, c);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->T, "join");
    EXPECT_EQ(hello->Code, "TUZZ");
    EXPECT_EQ(hello->Name, "Kim");
    ASSERT_TRUE(Server.Write({Sim::Net::Serialize(LobbyOf({"Ann", "Kim"}, 1, "TUZZ", "0123456789abcdef"))}));
    // The reply crosses a real socket, so frames run until it has taken effect instead of counting
    // on a fixed number of them.
    ASSERT_TRUE(RunUntil({&c}, [&] { return c.GetMode() == Mode::Lobby; }));
    c.Frame();
    // The page's link now is the room's, and the seat is remembered for the first screen.
    EXPECT_NE(c.P.FindLabel("http://127.0.0.1:8080/?room=TUZZ"), nullptr);
    // The code and token come from the lobby message, so a seat exists only once the server has
    // answered the join.
    const auto seat = c.G->Online().StoredSeat();
    ASSERT_TRUE(seat);
    EXPECT_EQ(seat->Code, "TUZZ");
    EXPECT_EQ(seat->Token, "0123456789abcdef");
}

TEST_F(RoomLink, TheServersRefusalShowsThereWithAWayToCreateARoom) {
    Client c = Opened("?room=TUZZ");
    ASSERT_TRUE(c.Click("Join"));
    ASSERT_TRUE(Server.Accept());
    ASSERT_TRUE(Next(Server, c));
    ASSERT_TRUE(Server.Write({R"({"t":"error","error":"Room TUZZ is full."})"}));
    // Waits on the button, not on a change of mode, because a refusal leaves the player on the
    // join screen.
    ASSERT_TRUE(RunUntil({&c}, [&] { return c.P.FindLabel("Create a room instead") != nullptr; }));
    EXPECT_NE(c.P.FindLabel("Room TUZZ is full."), nullptr);
    EXPECT_NE(c.P.FindLabel("JOIN ROOM  TUZZ"), nullptr);
    ASSERT_TRUE(c.Click("Create a room instead"));
    EXPECT_NE(c.P.FindLabel("Create a game"), nullptr);
    EXPECT_EQ(c.P.FindLabel("JOIN ROOM  TUZZ"), nullptr);
}

TEST_F(RoomLink, ABlankNameIsAskedForOnTheJoinScreenToo) {
    Client c = Opened("?room=TUZZ", "");
    ASSERT_TRUE(c.Click("Join"));
    EXPECT_NE(c.P.FindLabel("Type a name first."), nullptr);
    // The first press must stop at the name check without opening a connection; the second, after
    // typing, goes through.
    EXPECT_FALSE(c.G->Online().Active());
    c.Type(NameField, "Lu");
    ASSERT_TRUE(c.Click("Join"));
    ASSERT_TRUE(Server.Accept());
    const auto hello = Next(Server, c);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->Name, "Lu");
}

// A link that names a room with anything but a code says so on the menu, and nothing connects.
TEST_F(RoomLink, ACodeOfTheWrongShapeIsRefusedOnThePage) {
    // In turn: three letters, five letters, an escaped slash that decodes to "TU/Z", two rooms in
    // one link, escaped markup that decodes to "<b>xx", and a good code beside a replay. The last
    // shows that a valid room is still refused when the link asks for two things.
    for (const char* query : {"?room=TUZ", "?room=TUZZZ", "?room=TU%2FZ", "?room=TUZZ&room=ABCD", "?room=%3Cb%3Exx",
                              "?room=TUZZ&replay=0123456789abcdef0123456789abcdef"}) {
        Client c = Opened(query);
        EXPECT_EQ(c.GetMode(), Mode::Online) << query;
        EXPECT_NE(c.P.FindLabel(Links::NoRoomText), nullptr) << query;
        EXPECT_EQ(c.P.FindLabelContaining("JOIN ROOM"), nullptr) << query;
        EXPECT_FALSE(c.G->Online().Active()) << query;
        EXPECT_EQ(c.P.PageAddress(), "http://127.0.0.1:8080/") << query;
    }
    // No link at all: the first screen as ever.
    Client plain = Opened("?server=ws%3A%2F%2F127.0.0.1%3A1%2Fws");
    EXPECT_EQ(plain.GetMode(), Mode::Setup);
}

TEST_F(RoomLink, TheDesktopsJoinOptionOpensTheSameScreen) {
    Client c({"-join", "tuzz", "-server", Server.Url()});
    EXPECT_NE(c.P.FindLabel("JOIN ROOM  TUZZ"), nullptr);
    // Five characters, so the option is held to the same shape as a link.
    Client bad({"-join", "TUZZ9", "-server", Server.Url()});
    EXPECT_NE(bad.P.FindLabel(Links::NoRoomText), nullptr);
    EXPECT_FALSE(bad.G->Online().Active());
}

TEST_F(RoomLink, CopyLinkUsesTheClipboardAndShowsTheLinkSelectedWhereItSaysNo) {
    // One pass with a clipboard that accepts the text and one with a clipboard that refuses it.
    // Both use the same server.
    for (const bool works : {true, false}) {
        Client c = Opened("");
        c.P.SetClipboardWorks(works);
        ASSERT_TRUE(c.Click("PLAY ONLINE"));
        ASSERT_TRUE(c.Click("Create a game"));
        ASSERT_TRUE(Server.Accept());
        ASSERT_TRUE(Next(Server, c));
        ASSERT_TRUE(Server.Write({Sim::Net::Serialize(LobbyOf({"Kim"}, 0))}));
        ASSERT_TRUE(RunUntil({&c}, [&] { return c.GetMode() == Mode::Lobby; }));
        c.Frame();
        const std::string link = "http://127.0.0.1:8080/?room=TUZZ";
        ASSERT_TRUE(c.Click("Copy link"));
        c.Frame();
        if (works) {
            EXPECT_EQ(c.P.Clipboard(), link);
            EXPECT_NE(c.P.FindLabel("Link copied"), nullptr);
            EXPECT_EQ(c.P.SelectedText(), "");
        } else {
            EXPECT_EQ(c.P.Clipboard(), "");
            EXPECT_NE(c.P.FindLabel("Select and copy the link"), nullptr);
            EXPECT_EQ(c.P.SelectedText(), link);
        }
        // Share only where the host has a share sheet; it hands the link over.
        EXPECT_EQ(c.P.FindLabel("Share"), nullptr);
        c.P.SetCanShare(true);
        c.Frame();
        ASSERT_TRUE(c.Click("Share"));
        ASSERT_EQ(c.P.SharedLinks().size(), 1u);
        EXPECT_EQ(c.P.SharedLinks()[0], "Tinderbrisk\n" + link);
        ASSERT_TRUE(c.Click("Leave"));
        // Leaving must clear the selection, which the refused pass had set to the link.
        EXPECT_EQ(c.P.SelectedText(), "");
        // Ends this pass's connection so the next pass's Accept deals with the new client.
        Server.Drop();
    }
}

// The QR code's texture, drawn right of the lobby; 0 when there is none.
TextureId QrTexture(const Client& c) {
    // Takes the first textured quad at or beyond x = 1040; textured quads further left are passed
    // over.
    for (const DrawCommand& d : c.P.Commands())
        if (d.Kind == DrawKind::Quad && d.Texture != 0 && d.Screen.X >= 1040) return d.Texture;
    return 0;
}

TEST_F(RoomLink, TheQrCodeIsMadeAgainWhenTheHostDropsItsTexture) {
    Client c = Opened("");
    ASSERT_TRUE(c.Click("PLAY ONLINE"));
    ASSERT_TRUE(c.Click("Create a game"));
    ASSERT_TRUE(Server.Accept());
    ASSERT_TRUE(Next(Server, c));
    ASSERT_TRUE(Server.Write({Sim::Net::Serialize(LobbyOf({"Kim"}, 0))}));
    ASSERT_TRUE(RunUntil({&c}, [&] { return c.GetMode() == Mode::Lobby; }));
    c.Frame();
    const TextureId first = QrTexture(c);
    ASSERT_NE(first, 0u);
    // Copied before the release, as the old handle can't be relied on afterwards. The new handle
    // may differ, so the pixels are what get compared.
    const std::vector<std::uint8_t> pixels = c.P.TexturePixels(first);
    c.P.ReleaseTexture(first);
    c.Frame();
    const TextureId again = QrTexture(c);
    ASSERT_NE(again, 0u);
    EXPECT_TRUE(c.P.TextureExists(again));
    EXPECT_EQ(c.P.TexturePixels(again), pixels);
}

TEST_F(RoomLink, TheFirstScreenOffersTheRememberedSeatInOnePress) {
    Client c({"-server", Server.Url()}, [](TestPlatform& p) {
        // The stored seat is tab-separated: code, token, time saved in ticks, name. The join
        // message below must carry this name and token.
        p.SetSetting("room", "TUZZ\tabc123\t" + std::to_string(p.LocalNowTicks()) + "\tBob 2");
    });
    EXPECT_EQ(c.GetMode(), Mode::Setup);
    ASSERT_TRUE(c.Click("Rejoin TUZZ"));
    ASSERT_TRUE(Server.Accept());
    const auto hello = Next(Server, c);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->T, "join");
    EXPECT_EQ(hello->Code, "TUZZ");
    EXPECT_EQ(hello->Name, "Bob 2");
    EXPECT_EQ(hello->Token, "abc123");
    // An hour later nothing is offered.
    Client late({"-server", Server.Url()}, [](TestPlatform& p) {
        // At 10,000,000 ticks a second an hour is 36,000,000,000, so this seat is one tick too
        // old.
        p.SetSetting("room", "TUZZ\tabc123\t" + std::to_string(p.LocalNowTicks() - 36'000'000'001) + "\tBob");
    });
    EXPECT_EQ(late.P.FindLabelContaining("Rejoin"), nullptr);
}

TEST_F(RoomLink, ARemovedPlayerIsToldOnTheMenuAndForgetsTheSeat) {
    Client c = Opened("?room=TUZZ");
    ASSERT_TRUE(c.Click("Join"));
    ASSERT_TRUE(Server.Accept());
    ASSERT_TRUE(Next(Server, c));
    ASSERT_TRUE(Server.Write({Sim::Net::Serialize(LobbyOf({"Ann", "Kim"}, 1, "TUZZ", "0123456789abcdef"))}));
    ASSERT_TRUE(RunUntil({&c}, [&] { return c.GetMode() == Mode::Lobby; }));
    // Without a seat stored here, the check after the removal would pass for nothing.
    ASSERT_TRUE(c.G->Online().StoredSeat());
    ASSERT_TRUE(Server.Write({R"({"t":"error","error":"The host removed you from the room."})"}));
    ASSERT_TRUE(RunUntil({&c}, [&] { return c.GetMode() == Mode::Online; }));
    c.Frame();
    EXPECT_NE(c.P.FindLabel(Sim::Net::RemovedText), nullptr);
    EXPECT_FALSE(c.G->Online().StoredSeat()); // no rejoin offered into a room that removed us
    EXPECT_EQ(c.P.FindLabelContaining("Rejoin"), nullptr);
}

// The host's "Remove a player" lists the others; a press sends the seat's name.
TEST_F(RoomLink, TheHostPicksTheSeatToRemove) {
    Client c = Opened("");
    ASSERT_TRUE(c.Click("PLAY ONLINE"));
    ASSERT_TRUE(c.Click("Create a game"));
    ASSERT_TRUE(Server.Accept());
    ASSERT_TRUE(Next(Server, c));
    ASSERT_TRUE(Server.Write({Sim::Net::Serialize(LobbyOf({"Kim", "Ann", "Bob"}, 0))}));
    ASSERT_TRUE(RunUntil({&c}, [&] { return c.GetMode() == Mode::Lobby; }));
    c.Frame();
    ASSERT_TRUE(c.Click("Remove a player"));
    EXPECT_NE(c.P.FindLabel("Remove Ann"), nullptr);
    EXPECT_EQ(c.P.FindLabel("Remove Kim"), nullptr); // not the host's own seat
    ASSERT_TRUE(c.Click("Cancel"));
    EXPECT_NE(c.P.FindLabel("START"), nullptr);
    ASSERT_TRUE(c.Click("Remove a player"));
    ASSERT_TRUE(c.Click("Remove Bob"));
    // Reads the oldest unread message, so this also shows that opening the list and cancelling it
    // sent nothing.
    const auto sent = Next(Server, c);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->T, "remove");
    EXPECT_EQ(sent->Name, "Bob");
    // A guest has no such button.
    ASSERT_TRUE(Server.Write({Sim::Net::Serialize(LobbyOf({"Ann", "Kim"}, 1))}));
    // The mode is already Lobby, so waiting on it would return before the second message arrived;
    // the changed seat index shows that it has.
    ASSERT_TRUE(RunUntil({&c}, [&] { return c.G->Online().Lobby()->You == 1; }));
    c.Frame();
    EXPECT_EQ(c.P.FindLabel("Remove a player"), nullptr);
}

} // namespace
} // namespace Tinderbrisk::Prototype
