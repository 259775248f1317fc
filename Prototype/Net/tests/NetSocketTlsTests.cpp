// wss:// against a local server whose self-signed certificate is made by the test and trusted only
// through the CA-file variable.

#include "Prototype/Net/NetSocket.h"
#include "Prototype/Net/tests/TestServer.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tinderbrisk::Prototype::Net {
namespace {

using namespace Testing;
using Status = NetSocket::Status;

// A temporary PEM file named by the CA-file variable for as long as it lives.
class TrustedCertificate {
public:
    // The variable is set last, once the file is complete, so whatever reads it finds the whole
    // certificate.
    explicit TrustedCertificate(const std::string& pem) {
        std::string pattern = (std::filesystem::temp_directory_path() / "tinderbrisk-ca-XXXXXX").string();
        // mkstemp overwrites the six X's in place with the name it picked, so it needs a writable
        // buffer, and pattern then holds the real path.
        int fd = ::mkstemp(pattern.data());
        if (fd < 0) throw std::runtime_error("cannot create a temporary file");
        ::close(fd);
        _path = pattern;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is published.
        std::ofstream(_path, std::ios::binary) << pem;
        ::setenv(NetSocket::CaFileVariable, _path.c_str(), 1);
    }
    ~TrustedCertificate() {
        ::unsetenv(NetSocket::CaFileVariable);
        // The error_code overload reports failure without throwing, which matters in a destructor.
        std::error_code ignored;
        std::filesystem::remove(_path, ignored);
    }
    TrustedCertificate(const TrustedCertificate&) = delete;
    TrustedCertificate& operator=(const TrustedCertificate&) = delete;

private:
    std::string _path;
};

struct Case {
    const char* Name;
    std::vector<std::string> DnsNames;
    std::vector<std::string> Addresses;
    std::string Host;
    bool Trusted;
    std::string Error; // empty when the connection must open
};

TEST(NetSocketTls, VerifiesTheCertificateAndTheHost) {
    // Each failing case has one fault only: the untrusted certificate does name localhost, and the
    // two with the wrong names are trusted, so the expected error belongs to the check being
    // tested.
    const std::vector<Case> cases = {
        {"trusted, by name", {"localhost"}, {}, "localhost", true, ""},
        {"trusted, by address", {}, {"127.0.0.1"}, "127.0.0.1", true, ""},
        {"not trusted", {"localhost"}, {"127.0.0.1"}, "localhost", false, "x509: self-signed certificate"},
        {"other name", {"tinderbrisk.invalid"}, {}, "localhost", true, "x509: hostname mismatch"},
        {"name only, reached by address", {"localhost"}, {}, "127.0.0.1", true, "x509: IP address mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ::unsetenv(NetSocket::CaFileVariable);
        TlsIdentity identity = MakeSelfSignedIdentity(c.DnsNames, c.Addresses);
        // Declared before the server and the socket, so it is destroyed after them and the
        // variable stays set for the whole connection.
        std::optional<TrustedCertificate> trust;
        if (c.Trusted) trust.emplace(identity.CertificatePem);
        TestServer server([](Peer& peer, int) { TestServer::Echo(peer); }, identity);
        NetSocket socket;
        socket.Open(server.Url(c.Host));
        // Waits for any way out of Connecting, so a refused case goes on at once instead of using
        // up the time limit.
        ASSERT_TRUE(WaitFor([&] { return socket.State() != Status::Connecting; }));
        if (c.Error.empty()) {
            ASSERT_EQ(socket.State(), Status::Open) << socket.LastError();
            // The server records the handshake before it answers the upgrade, so it is there to
            // read as soon as the client is open.
            EXPECT_EQ(server.LastHandshake().ServerName, c.DnsNames.empty() ? "" : c.Host); // no SNI for an address
            socket.Send("über TLS");
            std::string text;
            ASSERT_TRUE(WaitFor([&] { return socket.TryReceive(text); }));
            EXPECT_EQ(text, "über TLS");
        } else {
            EXPECT_EQ(socket.State(), Status::Closed);
            EXPECT_EQ(socket.LastError(), c.Error);
        }
    }
}

TEST(NetSocketTls, UnreadableCaFileFailsTheConnectionWithItsReason) {
    TlsIdentity identity = MakeSelfSignedIdentity({"localhost"}, {});
    TestServer server([](Peer& peer, int) { TestServer::Echo(peer); }, identity);
    const auto missing = std::filesystem::temp_directory_path() / "tinderbrisk-no-such-ca.pem";
    ::setenv(NetSocket::CaFileVariable, missing.c_str(), 1);
    NetSocket socket;
    // The variable is unset as soon as this returns, so the test depends on Open reading it before
    // then.
    socket.Open(server.Url("localhost"));
    ::unsetenv(NetSocket::CaFileVariable);
    ASSERT_TRUE(WaitFor([&] { return socket.State() == Status::Closed; }));
    EXPECT_NE(socket.LastError().find(NetSocket::CaFileVariable), std::string::npos) << socket.LastError();
    // The server counts a connection at TCP accept, before any TLS, so zero expects the client to
    // give up before it connects.
    EXPECT_EQ(server.Accepted(), 0);
}

} // namespace
} // namespace Tinderbrisk::Prototype::Net
