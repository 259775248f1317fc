#pragma once
// The game port's and the admin port's listening sockets: accepting, the budgets a connection is
// admitted against, and turning away (Refuser) the ones over them. Plain Asio; the admitted connections
// go to server/HttpConnection.h.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "server/AdminQueue.h"
#include "server/Admission.h"
#include "server/Limits.h"
#include "server/Metrics.h"
#include "server/Options.h"

namespace Tinderbrisk::Server {

class HttpHost;
class TlsContext;

class Listener {
public:
    using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
    // Connections of the admin port at once; monitoring needs a handful.
    static constexpr int MaxAdminConnections = 16;
    // Connections being turned away with a 503 at once; past this they are closed at once.
    static constexpr int MaxRefusing = 64;

    // What the listener works with; all of it outlives the listener, and the two counts outlive every
    // connection (handlers the contexts destroy still give back what they counted).
    struct Env {
        const ServerOptions& Options;
        Metrics& Stats;
        AddressBudgets& Budgets;
        AdmissionDesk& Desk;
        RefusalLog& Refusals;
        HttpHost& Http;
        const std::atomic<bool>& Stopping;
        std::atomic<int>& Refusing;
        std::atomic<int>& AdminOpen;
        // The context for a connection whose room is not known: each in turn.
        std::function<boost::asio::io_context&()> NextContext;
        // Whether an address is the host of another node of the cluster.
        std::function<bool(const std::string& address)> IsPeer;
    };

    // The game port accepts on control (the strand the stop runs on); the admin port on a strand of
    // its own on the same context. tls: the game port's, or null.
    Listener(Env env, const Strand& control, std::shared_ptr<TlsContext> tls);
    ~Listener();

    // Binds both ports; false (said in the log) when one cannot be had.
    bool Open(uint16_t& gamePort, uint16_t& adminPort);
    // Starts accepting on both. Call once, after Open.
    void Start();
    // On the control strand: accepts no more.
    void Close();
    // Accepting waits for descriptors.
    bool Paused() const { return _acceptPaused.load(); }

private:
    bool Listen(boost::asio::ip::tcp::acceptor& acceptor, const std::string& host, uint16_t port,
                const std::string& what, uint16_t& boundPort);
    void Accept();
    void AcceptFailed(boost::system::error_code ec);
    void Admit(boost::asio::ip::tcp::socket socket);
    void Refuse(boost::asio::ip::tcp::socket socket, const char* text);
    void AdminAccept();
    void AdminConnection(boost::asio::ip::tcp::socket socket);

    Env _env;
    std::shared_ptr<TlsContext> _tls;
    // Shared with the admin connections, which may outlive the listener.
    std::shared_ptr<AdminQueue> _adminQueue = std::make_shared<AdminQueue>();
    boost::asio::io_context& _first;
    Strand _admin;
    boost::asio::ip::tcp::acceptor _acceptor;
    boost::asio::ip::tcp::acceptor _adminAcceptor;
    boost::asio::steady_timer _retryTimer;
    std::atomic<bool> _acceptPaused{false};
    bool _started = false;
    LogThrottle _acceptLog;
};

} // namespace Tinderbrisk::Server
