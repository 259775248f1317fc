// The server program's run: the descriptor limit fitted, the server made, run and gone, and what the
// log says at the end. The server itself is server/Server.h.

#include "server/Net.h"

#include <sys/resource.h>

#include <csignal>
#include <memory>
#include <string>

#include "server/Limits.h"
#include "server/Listener.h"
#include "server/Log.h"
#include "server/RoomActor.h"
#include "server/Server.h"
#include "server/Session.h"

namespace Tinderbrisk::Server {
namespace {

// Raises the soft descriptor limit to the hard one and fits the connection limits below it.
ServerOptions FitDescriptors(ServerOptions options) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return options;
    const rlim_t before = limit.rlim_cur;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        // An unlimited hard limit is still bounded by the kernel's nr_open; a million is always allowed.
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? rlim_t{1} << 20 : limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit.rlim_cur = raised.rlim_cur;
    }
    const auto plan = FitToDescriptors(limit.rlim_cur, options.MaxConnections, options.MaxHandshakes,
                                       Listener::MaxAdminConnections, Listener::MaxRefusing);
    std::string line = "descriptor limit " + std::to_string(limit.rlim_cur);
    if (limit.rlim_cur != before) line += " (raised from " + std::to_string(before) + ")";
    line += ": at most " + std::to_string(plan.MaxConnections) + " connections and " +
            (options.MaxHandshakes > 0 ? std::to_string(plan.MaxHandshakes) : std::string("unlimited")) +
            " handshakes at once";
    if (plan.Lowered) {
        std::string lowered;
        if (plan.MaxConnections != options.MaxConnections)
            lowered += " --max-connections " + std::to_string(options.MaxConnections) + " lowered to " +
                       std::to_string(plan.MaxConnections);
        if (options.MaxHandshakes > 0 && plan.MaxHandshakes != options.MaxHandshakes)
            lowered += " --max-handshakes " + std::to_string(options.MaxHandshakes) + " lowered to " +
                       std::to_string(plan.MaxHandshakes);
        LogWarn("", line + ";" + lowered + " to fit; raise the hard limit (LimitNOFILE= under systemd) for more");
    } else {
        LogStartStop(line);
    }
    options.MaxConnections = plan.MaxConnections;
    if (options.MaxHandshakes > 0) options.MaxHandshakes = plan.MaxHandshakes;
    return options;
}

} // namespace

int RunServer(const ServerOptions& options) {
    // A peer that vanishes mid-write must not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Past a file size limit a write fails with EFBIG like one to a full disk, and the store copes with
    // that; the signal that comes with it would end the process and every room in it.
    std::signal(SIGXFSZ, SIG_IGN);
    auto server = std::make_unique<Server>(FitDescriptors(options));
    const int status = server->Run();
    server.reset();
    if (status != 0) return status;
    // Everything should be gone with the server; say so, since a leak here shows up only at scale.
    const int64_t sessions = Session::Live(), rooms = RoomActor::Live();
    if (sessions == 0 && rooms == 0) LogStartStop("stopped: every session and room freed");
    else
        LogStartStop("stopped: " + std::to_string(sessions) + " sessions and " + std::to_string(rooms) +
                     " rooms still held");
    return status;
}

} // namespace Tinderbrisk::Server
