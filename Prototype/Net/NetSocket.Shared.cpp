// The parts of NetSocket that are the same for every transport (Beast on the desktop, the browser's
// WebSocket in the web build).

#include "Prototype/Net/NetSocket.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace Tinderbrisk::Prototype::Net {

namespace {

// Guards the argument list below. As a function-local static it is built on first use, so it is
// ready even for a call made during static initialization.
std::mutex& CommandLineLock() {
    static std::mutex lock;
    return lock;
}

std::vector<std::string>& CommandLine() {
    static std::vector<std::string> args;
    return args;
}

} // namespace

std::string NetSocket::PageQuery(const std::vector<std::string>& args) {
    auto it = std::find(args.begin(), args.end(), "-server");
    if (it == args.end() || std::next(it) == args.end()) return std::string();
    return "?server=" + *std::next(it);
}

// The lock is held until the result is built, since CommandLine() returns a reference to the
// vector SetCommandLine replaces.
std::string NetSocket::PageQuery() {
    std::lock_guard<std::mutex> hold(CommandLineLock());
    return PageQuery(CommandLine());
}

void NetSocket::SetCommandLine(std::vector<std::string> args) {
    std::lock_guard<std::mutex> hold(CommandLineLock());
    CommandLine() = std::move(args);
}

std::string_view NetSocket::ToString(Status s) {
    switch (s) {
        case Status::Connecting: return "Connecting";
        case Status::Open: return "Open";
        case Status::Closed: return "Closed";
    }
    // Reached only when s matches none of the cases.
    return "Closed";
}

std::ostream& operator<<(std::ostream& out, NetSocket::Status s) { return out << NetSocket::ToString(s); }

} // namespace Tinderbrisk::Prototype::Net
