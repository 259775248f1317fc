// https:// downloads against a local TLS server whose self-signed certificate the test makes: a
// certificate trusted through the CA-file variable and naming the host is accepted, any other refused.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "Prototype/Net/HttpFetch.h"
#include "Prototype/Net/NetSocket.h"
#include "Prototype/Net/tests/TestServer.h"

namespace Tinderbrisk::Prototype::Net {
namespace {

using namespace std::chrono_literals;

// Answers every connection on 127.0.0.1 over TLS with one canned HTTP reply.
class TlsServer {
public:
    TlsServer(const Testing::TlsIdentity& id, std::string reply) : _reply(std::move(reply)) {
        _ctx = SSL_CTX_new(TLS_server_method());
        // The BIO reads straight from the string's memory without copying it, so id must stay
        // alive until the BIOs are freed below.
        BIO* cert = BIO_new_mem_buf(id.CertificatePem.data(), static_cast<int>(id.CertificatePem.size()));
        BIO* key = BIO_new_mem_buf(id.KeyPem.data(), static_cast<int>(id.KeyPem.size()));
        X509* x = PEM_read_bio_X509(cert, nullptr, nullptr, nullptr);
        EVP_PKEY* k = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
        // The context takes its own references to certificate and key, which is why both are
        // released right after.
        SSL_CTX_use_certificate(_ctx, x);
        SSL_CTX_use_PrivateKey(_ctx, k);
        X509_free(x);
        EVP_PKEY_free(k);
        BIO_free(cert);
        BIO_free(key);
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Port 0 asks for any free port; getsockname tells which one was given.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(_fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
        _port = ntohs(a.sin_port);
        _thread = std::thread([this] { Serve(); });
    }
    ~TlsServer() {
        // The flag and the shutdown bring Serve out of accept. The context is freed after the join
        // because the thread makes its sessions from it.
        _stop = true;
        ::shutdown(_fd, SHUT_RDWR);
        ::close(_fd);
        _thread.join();
        SSL_CTX_free(_ctx);
    }
    int Port() const { return _port; }

private:
    void Serve() {
        while (!_stop) {
            const int c = ::accept(_fd, nullptr, nullptr);
            if (c < 0) return;
            // A client that connects and then goes silent is given up after two seconds per
            // receive. Connections are served one at a time, so it would otherwise block the next
            // one and the join in the destructor.
            timeval t{2, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
            SSL* ssl = SSL_new(_ctx);
            SSL_set_fd(ssl, c);
            // A client that breaks off the handshake, as one may that refuses the certificate,
            // gets no reply; the loop goes on to the next connection.
            if (SSL_accept(ssl) == 1) {
                std::string head;
                char buf[1024];
                while (head.find("\r\n\r\n") == std::string::npos) {
                    const int n = SSL_read(ssl, buf, sizeof buf);
                    if (n <= 0) break;
                    head.append(buf, static_cast<std::size_t>(n));
                }
                // On a blocking socket and without partial writes enabled, this returns after the
                // whole reply is written, so no loop is needed.
                SSL_write(ssl, _reply.data(), static_cast<int>(_reply.size()));
                // Sends the TLS close notice, so the client can tell a finished stream from one
                // cut off.
                SSL_shutdown(ssl);
            }
            // SSL_set_fd leaves ownership of the descriptor with the caller, so it is closed
            // separately after the session is freed.
            SSL_free(ssl);
            ::close(c);
        }
    }
    std::string _reply;
    SSL_CTX* _ctx = nullptr;
    int _fd = -1, _port = 0;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// The certificate trusted through the CA-file variable for as long as this lives.
class Trusted {
public:
    explicit Trusted(const std::string& pem) {
        // mkstemp replaces the X's in place and creates the file, so pattern then holds a unique
        // name.
        std::string pattern = (std::filesystem::temp_directory_path() / "tinderbrisk-ca-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        if (fd >= 0) ::close(fd);
        _path = pattern;
        // The temporary stream is flushed and closed at the end of this statement, before the
        // variable names the file.
        std::ofstream(_path, std::ios::binary) << pem;
        ::setenv(NetSocket::CaFileVariable, _path.c_str(), 1);
    }
    ~Trusted() {
        ::unsetenv(NetSocket::CaFileVariable);
        // The overload with an error code does not throw, which matters inside a destructor; a
        // leftover file is no reason to fail.
        std::error_code ignored;
        std::filesystem::remove(_path, ignored);
    }

private:
    std::string _path;
};

HttpFetch::Status Wait(const HttpFetch& f) {
    // After eight seconds the status is returned as it is, so a stuck fetch fails the assertion as
    // Running.
    const auto until = std::chrono::steady_clock::now() + 8s;
    while (f.State() == HttpFetch::Status::Running && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(2ms);
    return f.State();
}

TEST(HttpFetchTls, TheServersCertificateIsCheckedAsTheWebSocketsIs) {
    const std::string body = "tinderbrisk-record 1\n";
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    struct Case {
        const char* Name;
        std::vector<std::string> Dns, Addresses;
        std::string Host;
        bool Trust;
        const char* Error; // empty: the body arrives
    };
    // The third case has the right name but no trust, the fourth has trust but the wrong name, so
    // each check is shown to refuse on its own.
    const Case cases[] = {
        {"trusted, by name", {"localhost"}, {}, "localhost", true, ""},
        {"trusted, by address", {}, {"127.0.0.1"}, "127.0.0.1", true, ""},
        {"not trusted", {"localhost"}, {}, "localhost", false, "x509:"},
        {"another host's", {"games.example"}, {}, "localhost", true, "x509:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Every case makes a new identity, so trust given in an earlier case cannot help a later
        // one.
        const Testing::TlsIdentity id = Testing::MakeSelfSignedIdentity(c.Dns, c.Addresses);
        TlsServer server(id, reply);
        // Declared before the fetch, so the file and the variable outlast it; the variable is
        // process-wide and is unset again before the next case.
        std::optional<Trusted> trusted;
        if (c.Trust) trusted.emplace(id.CertificatePem);
        HttpFetch f("https://" + c.Host + ":" + std::to_string(server.Port()) + "/replays/0123456789abcdef");
        const HttpFetch::Status s = Wait(f);
        // Looks at the first character of the text, not at the pointer: an empty text marks a case
        // that must succeed.
        if (*c.Error == 0) {
            ASSERT_EQ(s, HttpFetch::Status::Done) << f.Error();
            EXPECT_EQ(f.StatusCode(), 200);
            EXPECT_EQ(f.Body(), body);
        } else {
            ASSERT_EQ(s, HttpFetch::Status::Failed);
            EXPECT_NE(f.Error().find(c.Error), std::string::npos) << f.Error();
        }
    }
}

} // namespace
} // namespace Tinderbrisk::Prototype::Net
