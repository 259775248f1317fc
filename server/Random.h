#pragma once
// Room codes and match seeds come from the operating system's secure generator: a guessable code would
// let strangers into a room.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Tinderbrisk::Server {

// The 31 upper-case letters and digits that cannot be mistaken for each other (no 0, O, 1, I, L).
constexpr std::string_view CodeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
constexpr size_t CodeLength = 4;

// Fills the buffer from getrandom(2); aborts the program if the kernel cannot give secure bytes, since
// nothing sensible can go on without them.
void SecureBytes(void* buffer, size_t size);
uint64_t SecureU64();

// A code of CodeLength characters drawn uniformly from CodeAlphabet (rejection sampling over bytes).
// The byte source is a parameter so tests can drive it.
std::string RandomCode(const std::function<uint8_t()>& nextByte);
std::string RandomCode();

bool IsCodeCharacter(char c);

// A seat token: 128 secure random bits as 32 lower-case hex digits. Whoever holds it owns the seat, so
// the server keeps only its digest and hands the token itself to the seat's connection once.
std::string NewSeatToken();

// A finished match's replay id, 128 secure random bits as 32 lower-case hex digits: whoever has it may
// download the record, so it is sent only to the room's players. IsReplayId says whether a text could
// be one, so that nothing else is ever looked up.
std::string NewReplayId();
bool IsReplayId(std::string_view text);

using TokenDigest = std::array<uint8_t, 32>;
// SHA-256 of the token text.
TokenDigest DigestToken(std::string_view token);
// Compares in constant time, so the time taken tells nothing of how much of a guess was right.
bool SameDigest(const TokenDigest& a, const TokenDigest& b);

} // namespace Tinderbrisk::Server
