#pragma once
// The hand-over of an upgrade request from the HTTP connection to the WebSocket session. It names Beast
// types, so it is included by those two units alone (server/HttpConnection.cpp, server/WsSession.cpp);
// everything else sees the session through the Beast-free server/Session.h.

#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "server/Admission.h"

namespace Tinderbrisk::Server {

class SessionHost;

struct WsUpgrade {
    boost::beast::http::request<boost::beast::http::string_body> Request;
    std::string Address; // the client's, as the per-address limits and the log see it
    AdmissionPtr Admission;
    bool Peer = false; // a relay from another node that proved the cluster's secret
};

// Answers the upgrade on the connection's own context (which may be another one than the caller's).
void StartWebSocket(SessionHost& host, boost::asio::ip::tcp::socket socket, WsUpgrade upgrade);
void StartWebSocket(SessionHost& host, boost::beast::ssl_stream<boost::beast::tcp_stream> stream, WsUpgrade upgrade);

} // namespace Tinderbrisk::Server
