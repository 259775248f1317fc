#pragma once
// How well the computer-controlled heroes of a match play. Normal is the bot every match has always
// had; a match, a room or a record that names no level is Normal.

#include <cstdint>
#include <optional>
#include <string_view>

namespace Tinderbrisk::Sim {

enum class BotLevel : int32_t { Easy = 0, Normal = 1, Hard = 2 };
inline constexpr int32_t BotLevelCount = static_cast<int32_t>(BotLevel::Hard) + 1;

// "easy", "normal", "hard": the names on the wire, in records and on command lines.
const char* ToString(BotLevel level);
// Exactly one of those names (lower case); anything else is none.
std::optional<BotLevel> ParseBotLevel(std::string_view text);

} // namespace Tinderbrisk::Sim
