// tinderbrisk-server: rooms, lobbies and online matches over WebSocket.

#include <cstdio>
#include <string>
#include <vector>

#include "generated/TinderbriskVersion.h"
#include "server/Log.h"
#include "server/Net.h"
#include "server/Options.h"

// Turns the command line into options and runs the server with them. A parse error comes first and
// exits with 2, then a version request, then help; the log level is set before RunServer, whose
// result is the exit code.
int main(int argc, char** argv) {
    using namespace Tinderbrisk::Server;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ParseResult parsed = ParseOptions(args);
    if (!parsed.Error.empty()) {
        std::fprintf(stderr, "tinderbrisk-server: %s\n%s", parsed.Error.c_str(), Usage().c_str());
        return 2;
    }
    if (parsed.Version) {
        std::puts(Tinderbrisk::VersionLine("tinderbrisk-server").c_str());
        return 0;
    }
    if (parsed.Help) {
        std::fputs(Usage().c_str(), stdout);
        return 0;
    }
    SetLogLevel(parsed.Options.Level);
    return RunServer(parsed.Options);
}
