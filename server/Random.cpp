/*
 * Draws codes, tokens and ids from the kernel's generator and checks the texts that come back. The
 * generator is reached only through SecureBytes, which fills the whole buffer or ends the program,
 * so its callers have no failure to handle. Room codes are made from bytes by rejection, tokens
 * and replay ids are plain hex, and tokens are compared by their digests.
 */
#include "server/Random.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace Tinderbrisk::Server {

void SecureBytes(void* buffer, size_t size) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        // getrandom may give fewer bytes than asked, or be interrupted by a signal before giving
        // any: the loop goes on from where it stands until size is 0.
        const ssize_t n = getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fputs("tinderbrisk-server: the secure random generator failed\n", stderr);
            std::abort();
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
}

uint64_t SecureU64() {
    uint64_t v = 0;
    SecureBytes(&v, sizeof v);
    return v;
}

std::string RandomCode(const std::function<uint8_t()>& nextByte) {
    // 248 = 8 * 31: bytes at or above it would favour the first characters, so they are drawn again.
    constexpr unsigned Limit = 256 - 256 % CodeAlphabet.size();
    std::string code;
    while (code.size() < CodeLength) {
        const unsigned b = nextByte();
        // Byte 247 gives 247 % 31 = 30, the last character; 248 is the first one drawn again.
        if (b < Limit) code.push_back(CodeAlphabet[b % CodeAlphabet.size()]);
    }
    return code;
}

std::string RandomCode() {
    unsigned char pool[16];
    // Starts as used up, so that the first byte asked for fills the pool.
    size_t used = sizeof pool;
    return RandomCode([&]() -> uint8_t {
        if (used == sizeof pool) {
            SecureBytes(pool, sizeof pool);
            used = 0;
        }
        return pool[used++];
    });
}

bool IsCodeCharacter(char c) { return CodeAlphabet.find(c) != std::string_view::npos; }

namespace {

std::string RandomHex128() {
    unsigned char bytes[16];
    SecureBytes(bytes, sizeof bytes);
    static constexpr char Hex[] = "0123456789abcdef";
    std::string token;
    token.reserve(2 * sizeof bytes);
    for (const unsigned char b : bytes) {
        token.push_back(Hex[b >> 4]);
        token.push_back(Hex[b & 15]);
    }
    return token;
}

} // namespace

std::string NewSeatToken() { return RandomHex128(); }

std::string NewReplayId() { return RandomHex128(); }

bool IsReplayId(std::string_view text) {
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

TokenDigest DigestToken(std::string_view token) {
    TokenDigest digest{};
    unsigned int length = 0;
    // A failed digest must end here: left as zeros, it would be the same for different tokens.
    if (EVP_Digest(token.data(), token.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        std::fputs("tinderbrisk-server: SHA-256 failed\n", stderr);
        std::abort();
    }
    return digest;
}

bool SameDigest(const TokenDigest& a, const TokenDigest& b) { return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0; }

} // namespace Tinderbrisk::Server
