#pragma once
// What the listener, the HTTP connection and the WebSocket session share: their timeouts, the Server
// header and the texts a refused or failed client is shown.

#include <chrono>
#include <cstddef>

namespace Tinderbrisk::Server {

// Both are multiplied by the test-only time scale.
inline constexpr auto HandshakeTimeout = std::chrono::seconds(10);
// Beast pings an idle peer halfway through and drops it when nothing came back by the end.
inline constexpr auto IdleTimeout = std::chrono::seconds(30);
inline constexpr size_t MaxMessageBytes = 64 * 1024;
inline const char* const ServerHeader = "tinderbrisk-server";

inline const char* const ServerFullText = "The server is full. Try again later.";
inline const char* const RestartingText = "The server is restarting. Try again in a minute.";
inline const char* const UnrestorableText = "This room could not be restored.";
inline const char* const TooManyAttemptsText = "Too many attempts. Wait a minute and try again.";
inline const char* const AddressConnectionsText = "Too many connections from your address. Close some and try again.";
inline const char* const HandshakesText = "The server is busy. Try again in a moment.";
inline const char* const AddressRoomsText = "Too many rooms open from your address. Close one and try again.";
inline const char* const AddressCreatesText = "Too many new rooms from your address. Wait a minute and try again.";
inline const char* const BehindText = "Too far behind: this connection could not keep up with the game.";
inline const char* const AlreadyInRoomText = "You are already in a room. Leave it first.";
inline const char* const BusyText = "The server is busy. Try again in a moment.";

// The WebSocket close codes the server sends (RFC 6455, 7.4.1).
enum class CloseCode : unsigned short { Normal = 1000, GoingAway = 1001, PolicyError = 1008, TryAgainLater = 1013 };

} // namespace Tinderbrisk::Server
