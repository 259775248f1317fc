#pragma once
// One HTTP connection of the game port (the browser game's files, /replays/, /healthz, /metrics, and
// the upgrade to a WebSocket at /ws) or of the admin port (/healthz and /metrics only), with the TLS
// the game port may run. Beast stays inside HttpConnection.cpp; this header sees only an Asio socket.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "server/Admission.h"
#include "server/Origin.h"
#include "server/SessionHost.h"
#include "server/WebRoot.h"

namespace Tinderbrisk::Server {

class AdminQueue;
class PublicNames;

// What an HTTP connection may ask of the server, besides what the WebSocket session it may become asks.
class HttpHost : public SessionHost {
public:
    // The hard limit the server is at, for /healthz; empty while there is room.
    virtual std::string AtLimit() = 0;
    // Why a balancer should send no new players here now (restoring, draining, the data file or Redis
    // failing); empty when ready.
    virtual std::string NotReady() = 0;
    virtual const OriginCheck& Origins() const = 0;
    // The names a request's Host may be (see PublicNames.h).
    virtual PublicNames& Names() = 0;
    virtual const WebRoot& Web() const = 0;
    // A finished match's record, kept since the given time.
    virtual std::optional<std::string> Replay(std::string_view id, int64_t since) = 0;
    // The client address a relay's proof of the cluster's secret names; none when it does not hold or
    // this process is no node.
    virtual std::optional<std::string> VerifyRelay(std::string_view proof, std::string_view target) = 0;
    // The context of the room under this code, when there is one.
    virtual boost::asio::io_context* RoomContext(const std::string& code) = 0;
    // An admin connection is over.
    virtual void AdminClosed() = 0;

protected:
    ~HttpHost() = default;
};

// The game port's certificate and key; opaque outside HttpConnection.cpp.
class TlsContext;
// Null (and error said) when the files cannot be used.
std::shared_ptr<TlsContext> LoadTls(const std::string& certFile, const std::string& keyFile, std::string& error);

// Serves one accepted connection of the game port, over TLS when tls is set, until its reply is out
// or it has become a WebSocket session.
void ServeGame(HttpHost& host, boost::asio::ip::tcp::socket socket, std::string address, AdmissionPtr admission,
               TlsContext* tls);
// Serves one connection of the admin port; its count (see AdminClosed) is taken by the caller. Until
// its request is whole it waits in queue, which may close it for a newer one.
void ServeAdmin(HttpHost& host, boost::asio::ip::tcp::socket socket, std::string address,
                std::shared_ptr<AdminQueue> queue);

} // namespace Tinderbrisk::Server
