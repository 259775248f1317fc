#pragma once
// What an accepted connection holds of the server's budgets until it goes (Admission), the handshakes
// under way oldest first (AdmissionDesk), and the refusals counted and logged (RefusalLog). No sockets
// here: the listener and the connections hold these.

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/Limits.h"
#include "server/Metrics.h"

namespace Tinderbrisk::Server {

// Counts a refusal and logs it, at most once per interval for each cause. Any thread.
class RefusalLog {
public:
    explicit RefusalLog(Metrics& stats);
    void Refused(Refusal cause, const std::string& address);

private:
    Metrics& _stats;
    std::mutex _mutex;
    std::vector<LogThrottle> _throttles;
};

class Admission;

// The connections in their handshake, oldest first, and the budgets an admission counts against.
class AdmissionDesk {
public:
    AdmissionDesk(Metrics& stats, AddressBudgets& budgets, RefusalLog& refusals)
        : _stats(stats), _budgets(budgets), _refusals(refusals) {}

    // With the handshake budget spent, the oldest handshake gives way to a new one when it has taken
    // longer than a real client's would; a connection that trickles its request in is the one to go.
    bool EvictOldest(Clock::duration olderThan);

private:
    friend class Admission;
    Metrics& _stats;
    AddressBudgets& _budgets;
    RefusalLog& _refusals;
    std::mutex _mutex;
    std::list<Admission*> _pending;
};

// One accepted connection's share of the budgets: a count against its address (unless it came through a
// trusted proxy and the forwarded address is not known yet) and, until its handshake is done, a
// handshake slot. Whatever it holds goes back when it is destroyed.
class Admission {
public:
    Admission(AdmissionDesk& desk, std::optional<std::string> key);
    ~Admission();
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;

    bool Counted() const { return _key.has_value(); }
    // A relay that proved the cluster's secret counts against no address.
    void Uncount();
    // For a proxied connection once the forwarded address is known: false when that address is over budget.
    bool Count(const std::string& key);
    // Gives the handshake slot back; again is a no-op.
    void HandshakeDone();
    // How the connection's current owner closes it should its handshake have to make way. Any thread.
    void OnEvict(std::function<void()> evict);

private:
    friend class AdmissionDesk;
    AdmissionDesk& _desk;
    std::optional<std::string> _key;
    bool _handshake = true; // these three under the desk's mutex
    std::list<Admission*>::iterator _pending;
    std::function<void()> _evict;
    TimePoint _since;
};
using AdmissionPtr = std::unique_ptr<Admission>;

} // namespace Tinderbrisk::Server
