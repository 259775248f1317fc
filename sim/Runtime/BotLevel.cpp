/*
 * Converts bot levels to their names and back.
 */
#include "sim/Runtime/BotLevel.h"

namespace Tinderbrisk::Sim {

const char* ToString(BotLevel level) {
    switch (level) {
        case BotLevel::Easy: return "easy";
        case BotLevel::Normal: return "normal";
        case BotLevel::Hard: return "hard";
    }
    return "";
}

std::optional<BotLevel> ParseBotLevel(std::string_view text) {
    // Compares against ToString's own output, so a renamed level needs no second edit; only codes
    // below BotLevelCount are tried.
    for (int32_t i = 0; i < BotLevelCount; ++i)
        if (text == ToString(static_cast<BotLevel>(i))) return static_cast<BotLevel>(i);
    return std::nullopt;
}

} // namespace Tinderbrisk::Sim
