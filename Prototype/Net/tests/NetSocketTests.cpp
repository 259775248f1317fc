// The transport against a local WebSocket server: message assembly, ordering, limits and the status
// rules around Open, Close and failures.

#include "Prototype/Net/NetSocket.h"
#include "Prototype/Net/tests/TestServer.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace Tinderbrisk::Prototype::Net {
namespace {

using namespace Testing;
using Status = NetSocket::Status;

// Waits for the next message. An empty optional means none came in time, which keeps it apart from
// a message that is itself empty.
std::optional<std::string> Receive(NetSocket& socket) {
    std::string text;
    if (WaitFor([&] { return socket.TryReceive(text); })) return text;
    return std::nullopt;
}

bool WaitForOpen(NetSocket& socket) {
    return WaitFor([&] { return socket.State() == Status::Open; });
}

// A script that accepts, writes the given messages, then waits for the client to leave.
TestServer::Script Sends(std::vector<std::string> messages) {
    // The messages are captured by value because the script runs on after this function has
    // returned.
    return [messages](Peer& peer, int) {
        if (!peer.Accept()) return;
        for (const auto& m : messages)
            if (!peer.Write(m)) return;
        // Reading until it fails keeps the server's side of the connection up while the client
        // takes the messages.
        while (peer.Read()) {}
    };
}

// Text whose every position differs from its neighbours, so a lost or moved chunk shows.
std::string Pattern(std::size_t size) {
    std::string text(size, ' ');
    // Neighbours differ by 7 or 8 letters, and each row of 26 starts one letter further. Position
    // 0 is 'a' and position 8192 is 'r', so losing a whole receive buffer shows as well.
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return text;
}

// Without a connection, Send and Close must be harmless: no state change, no error text and
// nothing in the inbox.
TEST(NetSocket, StartsClosedAndIgnoresCallsWhileClosed) {
    NetSocket socket;
    socket.Send("nobody listens");
    socket.Close();
    std::string text;
    EXPECT_EQ(socket.State(), Status::Closed);
    EXPECT_EQ(socket.LastError(), "");
    EXPECT_FALSE(socket.TryReceive(text));
}

TEST(NetSocket, EchoKeepsMessagesWholeAndInSendOrder) {
    TestServer server([](Peer& peer, int) { TestServer::Echo(peer); });
    NetSocket socket;
    socket.Open(server.Url());
    ASSERT_TRUE(WaitForOpen(socket));

    // The list holds an empty message and multi-byte text, since neither may be dropped or
    // altered. With the 40 numbered ones, 43 messages go round.
    std::vector<std::string> sent = {"{\"t\":\"create\"}", "", "Grüße, 世界"};
    for (int i = 0; i < 40; ++i) sent.push_back("message " + std::to_string(i));
    EXPECT_EQ(socket.Delivered(), 0u);
    for (const auto& m : sent) socket.Send(m);
    // Delivered counts what reached the inbox before any of it is taken.
    EXPECT_TRUE(WaitFor([&] { return socket.Delivered() == sent.size(); }));
    for (const auto& m : sent) EXPECT_EQ(Receive(socket), m);
    // Taking messages does not lower the count.
    EXPECT_EQ(socket.Delivered(), sent.size());
    EXPECT_EQ(socket.State(), Status::Open);
    EXPECT_EQ(socket.LastError(), "");
}

// Three frames of one message must come out as one text. "next" arriving directly after it shows
// that no fragment was delivered separately.
TEST(NetSocket, FragmentedMessageArrivesOnceAsTheConcatenation) {
    TestServer server([](Peer& peer, int) {
        if (peer.Accept() && peer.WriteFragments({"first|", "second|", "third"}) && peer.Write("next"))
            while (peer.Read()) {}
    });
    NetSocket socket;
    socket.Open(server.Url());
    EXPECT_EQ(Receive(socket), "first|second|third");
    EXPECT_EQ(Receive(socket), "next");
}

TEST(NetSocket, MessageLargerThanTheBufferArrivesOnceWhole) {
    // At 8192 bytes per receive, 100,000 bytes need at least 13 receives, so this exercises the
    // assembly of one message from many parts.
    const std::string big = Pattern(100'000);
    TestServer server(Sends({big, "next"}));
    NetSocket socket;
    socket.Open(server.Url());
    auto received = Receive(socket);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->size(), big.size());
    EXPECT_TRUE(*received == big);
    EXPECT_EQ(Receive(socket), "next");
}

TEST(NetSocket, MultiByteCharactersAcrossTheBufferBoundaryArriveIntact) {
    // Each character starts one or two bytes before the end of the first receive.
    std::vector<std::string> names;
    // The characters take 2, 3 and 4 bytes, and the check below skips starts that would not cross
    // the boundary, which leaves five cases. "€" started two bytes early occupies bytes 8190 to
    // 8192, so its last byte comes in the second receive.
    for (std::string ch : {"é", "€", "😀"})
        for (std::size_t before : {1u, 2u})
            if (before < ch.size())
                names.push_back(std::string(NetSocket::ReceiveBufferBytes - before, 'n') + ch + "ame");
    TestServer server(Sends(names));
    NetSocket socket;
    socket.Open(server.Url());
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto received = Receive(socket);
        ASSERT_TRUE(received.has_value());
        EXPECT_TRUE(*received == names[i]) << "case " << i;
    }
}

// The limit is inclusive: 1,048,576 bytes are delivered, 1,048,577 close the connection.
TEST(NetSocket, MessageAtTheLimitArrivesAndOneByteMoreFailsTheConnection) {
    const std::string atLimit = Pattern(NetSocket::MaxMessageBytes);
    TestServer server(Sends({atLimit, Pattern(NetSocket::MaxMessageBytes + 1), "never"}));
    NetSocket socket;
    socket.Open(server.Url());
    auto received = Receive(socket);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->size(), atLimit.size());
    ASSERT_TRUE(WaitFor([&] { return socket.State() == Status::Closed; }));
    EXPECT_EQ(socket.LastError(), "boost.beast.websocket: The WebSocket message exceeded the locally configured limit");
    std::string text;
    // Neither a part of the oversized message nor the "never" behind it may reach the inbox.
    EXPECT_FALSE(socket.TryReceive(text));
}

TEST(NetSocket, BinaryMessageIsHandedOnAsValidUtf8) {
    TestServer server([](Peer& peer, int) {
        // The byte ff and the c3 without its second byte are replaced one by one, while e2 82 is
        // the valid start of a three-byte character and becomes a single replacement. The space
        // after each broken sequence survives.
        if (peer.Accept() && peer.Write("ok \xff\xc3 \xe2\x82 end", true) && peer.Write("caf\xc3\xa9", true))
            while (peer.Read()) {}
    });
    NetSocket socket;
    socket.Open(server.Url());
    EXPECT_EQ(Receive(socket), "ok \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD end");
    // Valid UTF-8 in a binary message passes through unchanged.
    EXPECT_EQ(Receive(socket), "café");
}

TEST(NetSocket, SendBeforeOpenIsDroppedAlsoAfterItOpens) {
    // Declared before the server because the script refers to it: the server is destroyed first.
    Gate upgrade;
    TestServer server([&](Peer& peer, int) {
        upgrade.Wait();
        TestServer::Echo(peer);
    });
    NetSocket socket;
    socket.Open(server.Url());
    // The gate holds back the upgrade, so the socket cannot have become Open before "early" is
    // sent.
    ASSERT_EQ(socket.State(), Status::Connecting);
    socket.Send("early");
    upgrade.Release();
    ASSERT_TRUE(WaitForOpen(socket));
    socket.Send("late");
    EXPECT_EQ(Receive(socket), "late"); // the echo keeps order: "early" would have come first
}

TEST(NetSocket, CloseWhileConnectingStaysClosed) {
    // Close is tried at two moments: straight after Open, when the server may not have seen a
    // connection yet, and after the TCP accept, with the upgrade still pending.
    for (bool afterTcpAccept : {false, true}) {
        SCOPED_TRACE(afterTcpAccept ? "closed during the upgrade" : "closed at once");
        Gate upgrade;
        TestServer server([&](Peer& peer, int) {
            upgrade.Wait();
            TestServer::Echo(peer);
        });
        NetSocket socket;
        socket.Open(server.Url());
        if (afterTcpAccept) {
            ASSERT_TRUE(WaitFor([&] { return server.Accepted() == 1; }));
        }
        socket.Close();
        EXPECT_EQ(socket.State(), Status::Closed);
        // The server may go on with the upgrade only now, after Close, to show that a late answer
        // cannot reopen the socket.
        upgrade.Release();
        // The aborted loop reports its cancellation, and that is all it may do.
        ASSERT_TRUE(WaitFor([&] { return !socket.LastError().empty(); }));
        EXPECT_EQ(socket.State(), Status::Closed);
        // Comparing the two counts fits both cases, as a socket closed at once may never have been
        // accepted by the server. The status is read once more after the scripts have ended.
        EXPECT_TRUE(WaitFor([&] { return server.Finished() == server.Accepted(); }));
        EXPECT_EQ(socket.State(), Status::Closed);
    }
}

TEST(NetSocket, ConnectionNotOpenInTimeFails) {
    Gate upgrade;
    TestServer server([&](Peer& peer, int) {
        upgrade.Wait();
        TestServer::Echo(peer);
    });
    // The gate stays shut until the checks are done, so nothing but the timeout can end the
    // attempt. The three-second wait is shorter than the default of ten, so it also proves that
    // the constructor's value is used.
    NetSocket socket(200ms);
    socket.Open(server.Url());
    ASSERT_TRUE(WaitFor([&] { return socket.State() == Status::Closed; }, 3s));
    EXPECT_EQ(socket.LastError(), "boost.beast: The socket was closed due to a timeout");
    // Lets the waiting script run to its end before the server is destroyed.
    upgrade.Release();
}

TEST(NetSocket, OpenTwiceAbortsTheFirstAndLeavesTheSecondAlone) {
    Gate firstUpgrade;
    TestServer server([&](Peer& peer, int index) {
        // The first connection is held in its upgrade while the second gets an echo. Once
        // released, the first tries to write a message that must not turn up.
        if (index == 0) {
            firstUpgrade.Wait();
            if (peer.Accept()) peer.Write("from the first connection");
            return;
        }
        TestServer::Echo(peer);
    });
    NetSocket socket;
    socket.Open(server.Url());
    ASSERT_TRUE(WaitFor([&] { return server.Accepted() == 1; }));
    // Replaces the first connection while it is still connecting.
    socket.Open(server.Url());
    ASSERT_TRUE(WaitForOpen(socket));
    firstUpgrade.Release();
    ASSERT_TRUE(WaitFor([&] { return server.Finished() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return !socket.LastError().empty(); })); // the first loop has ended
    // The first connection's failure is recorded in LastError, but it must not change the status,
    // which by now belongs to the second.
    EXPECT_EQ(socket.State(), Status::Open);
    socket.Send("second");
    EXPECT_EQ(Receive(socket), "second");
    std::string text;
    // The echo has come back and nothing else is waiting, so no text of the first connection got
    // into the inbox.
    EXPECT_FALSE(socket.TryReceive(text));
}

TEST(NetSocket, ServerCloseEndsQuietlyAndKeepsWhatArrived) {
    NetSocket socket;
    // Causes a real failure first, so that LastError holds a text the later orderly close could
    // wrongly clear or overwrite.
    socket.Open("ws://127.0.0.1:" + std::to_string(UnusedPort()) + "/ws");
    ASSERT_TRUE(WaitFor([&] { return socket.State() == Status::Closed; }));
    const std::string earlierFailure = socket.LastError();
    ASSERT_NE(earlierFailure, "");

    TestServer server([](Peer& peer, int) {
        if (peer.Accept() && peer.Write("a") && peer.Write("b")) peer.Close();
    });
    socket.Open(server.Url());
    ASSERT_TRUE(WaitFor([&] { return socket.State() == Status::Closed; }));
    // Messages are read after the status is Closed: a close by the server, unlike the client's own
    // Close, leaves the inbox as it is.
    EXPECT_EQ(Receive(socket), "a");
    EXPECT_EQ(Receive(socket), "b");
    EXPECT_EQ(socket.LastError(), earlierFailure);
}

TEST(NetSocket, CloseAndOpenDiscardUnreadMessages) {
    // One list per connection, picked by its index: "a" to "c" are to be dropped by the second
    // Open, "d" and "e" are read, and "f" is dropped by Close.
    const std::vector<std::vector<std::string>> perConnection = {{"a", "b", "c"}, {"d", "e"}, {"f"}};
    TestServer server([&](Peer& peer, int index) {
        if (!peer.Accept()) return;
        for (const auto& m : perConnection.at(index))
            if (!peer.Write(m)) return;
        peer.Close();
    });
    NetSocket socket;
    auto openAndWaitForTheServerToClose = [&] {
        socket.Open(server.Url());
        // Once closed, everything the connection received is in the inbox.
        return WaitFor([&] { return socket.State() == Status::Closed; });
    };
    ASSERT_TRUE(openAndWaitForTheServerToClose());
    ASSERT_TRUE(openAndWaitForTheServerToClose());
    // The first message read is "d", so the three unread ones of the first connection went with
    // the second Open.
    EXPECT_EQ(Receive(socket), "d");
    EXPECT_EQ(Receive(socket), "e");
    ASSERT_TRUE(openAndWaitForTheServerToClose());
    // The connection has already ended here, yet Close must still empty the inbox.
    socket.Close();
    std::string text;
    EXPECT_FALSE(socket.TryReceive(text));
    EXPECT_EQ(server.Accepted(), 3);
}

TEST(NetSocket, FailedConnectionIsClosedWithItsReason) {
    struct Case {
        std::string Url;
        std::string Error;
    };
    const std::string refused = "ws://127.0.0.1:" + std::to_string(UnusedPort()) + "/ws";
    const std::string badUrl = "url: not an absolute ws:// or wss:// address";
    // Apart from the refused connection, each address breaks one rule: wrong or missing scheme, no
    // host, port outside 1 to 65535 or not a number, user name, line break or space, open bracket,
    // or a second colon. The line break matters because it could otherwise add a header to the
    // request.
    const std::vector<Case> cases = {
        {refused, "system: Connection refused"},
        {"http://127.0.0.1/ws", badUrl},
        {"127.0.0.1:80/ws", badUrl},
        {"ws://", badUrl},
        {"ws://127.0.0.1:0/ws", badUrl},
        {"ws://127.0.0.1:65536/ws", badUrl},
        {"ws://user@127.0.0.1/ws", badUrl},
        {"ws://127.0.0.1/ws\r\nX-Injected: 1", badUrl},
        {"ws://two words/ws", badUrl},
        {"ws://[::1/ws", badUrl},
        {"ws://127.0.0.1:8o/ws", badUrl},
        {"wss://a:b:c/ws", badUrl},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        // A new socket for each case, so LastError cannot still hold the text of the one before.
        NetSocket socket;
        socket.Open(c.Url);
        ASSERT_TRUE(WaitFor([&] { return socket.State() == Status::Closed; }));
        EXPECT_EQ(socket.LastError(), c.Error);
    }
}

TEST(NetSocket, AddressFormsGiveTheRequestTargetAndHost) {
    TestServer server([](Peer& peer, int) { TestServer::Echo(peer); });
    const std::string port = std::to_string(server.Port());
    struct Case {
        std::string Url;
        std::string Target;
        std::string Host;
    };
    // A missing path becomes "/", also in front of a query, so "?room=AB#fragment" is requested as
    // "/?room=AB". The fragment is not sent, %20 is not decoded, and the scheme may be in
    // capitals.
    const std::vector<Case> cases = {
        {"ws://127.0.0.1:" + port, "/", "127.0.0.1:" + port},
        {"WS://127.0.0.1:" + port + "?room=AB#fragment", "/?room=AB", "127.0.0.1:" + port},
        {"ws://localhost:" + port + "/ws?x=1&y=%20", "/ws?x=1&y=%20", "localhost:" + port},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        NetSocket socket;
        socket.Open(c.Url);
        ASSERT_TRUE(WaitForOpen(socket)) << socket.LastError();
        // Read after the socket is Open, when the server has answered this connection's handshake,
        // so the values are not those of the previous case.
        EXPECT_EQ(server.LastHandshake().Target, c.Target);
        EXPECT_EQ(server.LastHandshake().Host, c.Host);
        socket.Send("hi");
        EXPECT_EQ(Receive(socket), "hi");
    }
}

TEST(NetSocket, PageQueryTakesTheArgumentAfterTheFirstServerFlag) {
    struct Case {
        std::vector<std::string> Args;
        std::string Query;
    };
    // The flag is case-sensitive and needs an argument after it. That argument is taken as it
    // stands, neither escaped nor checked, so even "-nettest" counts as an address; a second
    // "-server" is ignored.
    const std::vector<Case> cases = {
        {{}, ""},
        {{"tinderbrisk"}, ""},
        {{"tinderbrisk", "-server"}, ""},
        {{"tinderbrisk", "-server", "wss://example.invalid/ws"}, "?server=wss://example.invalid/ws"},
        {{"-nettest", "-server", "ws://a%20b/ws?x=1&y=2", "-server", "ws://other"}, "?server=ws://a%20b/ws?x=1&y=2"},
        {{"-Server", "ws://x"}, ""},
        {{"-server", "-nettest"}, "?server=-nettest"},
    };
    for (const auto& c : cases) EXPECT_EQ(NetSocket::PageQuery(c.Args), c.Query);

    // Relies on no earlier test in this process having set a command line.
    EXPECT_EQ(NetSocket::PageQuery(), "");
    NetSocket::SetCommandLine({"tinderbrisk", "-server", "ws://127.0.0.1:1/ws"});
    EXPECT_EQ(NetSocket::PageQuery(), "?server=ws://127.0.0.1:1/ws");
    // The arguments are kept for the whole process, so they are emptied again for the tests that
    // follow.
    NetSocket::SetCommandLine({});
}

// The status a log line names (the connection test writes ToString of State(), a stream writes the
// same), read from a socket as it really goes through its states: held in the upgrade, open, closed.
TEST(NetSocket, StatusNamesAreTheOnesTheLogShows) {
    Gate upgrade;
    TestServer server([&](Peer& peer, int) {
        upgrade.Wait();
        TestServer::Echo(peer);
    });
    NetSocket socket;
    // Reads the status twice, once for the stream and once for ToString, so it is called where the
    // status is holding still.
    auto shown = [&] {
        std::ostringstream streamed;
        streamed << socket.State();
        EXPECT_EQ(streamed.str(), NetSocket::ToString(socket.State()));
        return streamed.str();
    };
    EXPECT_EQ(shown(), "Closed");
    socket.Open(server.Url());
    // The TCP connection is accepted but the upgrade is held, which must still show as Connecting.
    ASSERT_TRUE(WaitFor([&] { return server.Accepted() == 1; }));
    EXPECT_EQ(shown(), "Connecting");
    upgrade.Release();
    ASSERT_TRUE(WaitForOpen(socket));
    EXPECT_EQ(shown(), "Open");
    socket.Close();
    EXPECT_EQ(shown(), "Closed");
}

} // namespace
} // namespace Tinderbrisk::Prototype::Net
