#pragma once
// --port-file: tells whoever started the server which ports it is listening on, so that a test or a
// script can use port 0 and need not read the log.

#include <cstdint>
#include <string>
#include <vector>

namespace Tinderbrisk::Server {

// Writes the ports, one number and a newline each (the game port first), to a temporary name beside
// path and renames it over path, so a reader finds either no file or the whole of it. The temporary
// file is created anew (never through an existing file or link). False, with the reason in error,
// when it cannot be written.
bool WritePortFile(const std::string& path, const std::vector<uint16_t>& ports, std::string& error);

} // namespace Tinderbrisk::Server
