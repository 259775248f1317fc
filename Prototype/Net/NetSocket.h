#pragma once
// The client's one link to the game server: a WebSocket connection (ws:// or wss://) that receives on a
// background thread and hands whole text messages to the frame thread through a lock-free inbox.
// The networking library stays inside NetSocket.cpp so that including this header costs nothing.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Tinderbrisk::Prototype::Net {

class NetSocket {
public:
    enum class Status { Connecting = 0, Open = 1, Closed = 2 };

    // Largest message accepted from the server; a bigger one fails the connection.
    static constexpr std::size_t MaxMessageBytes = 1024 * 1024;
    // Bytes taken from the connection per receive; longer messages are assembled from several.
    static constexpr std::size_t ReceiveBufferBytes = 8192;
    // Names an extra PEM file of trusted certificates for wss://, on top of the system's.
    static constexpr const char* CaFileVariable = "TINDERBRISK_CA_FILE";
    // Time from Open until the connection must be open (address lookup, connect, TLS, upgrade);
    // later the connection fails instead of staying Connecting.
    static constexpr std::chrono::milliseconds DefaultConnectTimeout{10'000};

    explicit NetSocket(std::chrono::milliseconds connectTimeout = DefaultConnectTimeout);
    ~NetSocket();
    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;

    // Any thread.
    Status State() const;
    // Text of the last connection failure as "{kind}: {message}"; empty until one happens.
    std::string LastError() const;
    // Messages put in the inbox so far, over every connection, taken or not: lets a test wait until
    // what a peer wrote has arrived without taking it.
    std::uint64_t Delivered() const;

    // Frame thread. Open ends any earlier connection, then connects in the background; returns at once.
    void Open(const std::string& url);
    // Sends one text message; dropped silently unless the connection is open. Messages leave in call order.
    void Send(std::string text);
    // Takes the oldest received message; false when there is none.
    bool TryReceive(std::string& text);
    // Aborts the connection (no closing handshake) and discards unread messages.
    void Close();

    // "?server=<address>" when an argument "-server" (the first one counts) is followed by another
    // argument, otherwise "". The program name may be part of the list.
    static std::string PageQuery(const std::vector<std::string>& args);
    // The same for the arguments given to SetCommandLine (none until then).
    static std::string PageQuery();
    // Remembers the process's arguments for PageQuery(); called once at start-up by the program.
    static void SetCommandLine(std::vector<std::string> args);

    static std::string_view ToString(Status s);

    struct Impl; // defined in NetSocket.cpp

private:
    std::unique_ptr<Impl> _impl;
};

std::ostream& operator<<(std::ostream& out, NetSocket::Status s);

} // namespace Tinderbrisk::Prototype::Net
