#pragma once
// The kernel's count of bytes a TCP socket has received: the bytes on the wire, WebSocket framing
// included. Kept apart because the kernel's header clashes with the C library's.

#include <cstdint>

namespace Tinderbrisk::LoadTest {

// 0 when the socket cannot tell (closed, or not TCP).
uint64_t TcpBytesReceived(int fd);

} // namespace Tinderbrisk::LoadTest
